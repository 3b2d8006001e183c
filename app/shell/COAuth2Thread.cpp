#include "app/shell/COAuth2Thread.h"

#include "app/shell/storagekindlist.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"

namespace {

void endFileSystem(CBaseFileSystem*& fileSystem) {
  if (!fileSystem) return;
  // Only the sign-in ran on it; a failure to end it changes nothing the caller could act on.
  EErrorCode ending;
  fileSystem->destroy(ending);
  delete fileSystem;
  fileSystem = nullptr;
}

}  // namespace

COAuth2Thread::~COAuth2Thread() { endFileSystem(m_fileSystem); }

bool COAuth2Thread::requestConsent(TString& consentUrl, TString& message) {
  endFileSystem(m_fileSystem);
  EErrorCode status;
  const CStorageLocation location(storagekindlist::protocolDefaultUrl(m_protocolIndex, true));
  CBaseFileSystem* fileSystem = createFileSystem(location, status);
  // The address lands in a text of its own, so a back-end that fails half-way never reaches the caller's.
  TString address;
  if (status.m_level < 2) fileSystem->oauth2Request(address, status);
  if (status.m_level >= 2) {
    endFileSystem(fileSystem);
    message = status.m_message;
    m_consentFailure = status.m_message;
    return false;
  }
  m_consentFailure = TString();
  m_fileSystem = fileSystem;
  consentUrl = address;
  return true;
}

void COAuth2Thread::run() {
  if (m_onRun) m_onRun();
  EErrorCode status;
  if (!m_fileSystem) {
    status.setFailure(m_consentFailure.isEmpty() ? TString("cannot do oauth2, no consent address was asked")
                                                 : m_consentFailure);
  } else {
    m_fileSystem->setFeedback(this);
    m_fileSystem->oauth2(m_user, m_password, status);
    m_fileSystem->setFeedback(nullptr);
    endFileSystem(m_fileSystem);
  }
  if (!finish(status)) {
    // A half-finished sign-in hands out nothing.
    m_user = TString();
    m_password = TString();
  }
}

bool COAuth2Thread::checkStop(EErrorCode& status) {
  if (!m_stopConsent.load()) return false;
  status.clear();
  status.setFailure("stopped by user");
  return true;
}
