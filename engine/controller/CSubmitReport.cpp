#include "engine/controller/CSubmitReport.h"

#include <cstdarg>
#include <cstdio>

#include "engine/jobs/makerserver.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/threads.h"
#include "protocol/CZvfFileSystem.h"

namespace {

// The text without the user information of any address in it ("smb://user:secret@host/x" becomes
// "smb://host/x"): nothing sent to the maker holds a login.
std::string withoutUserInformation(std::string text) {
  size_t scheme = 0;
  while ((scheme = text.find("://", scheme)) != std::string::npos) {
    const size_t start = scheme + 3;
    size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != ' ' && text[end] != '"') ++end;
    const size_t at = text.rfind('@', end == 0 ? 0 : end - 1);
    if (at != std::string::npos && at >= start && at < end) text.erase(start, at + 1 - start);
    scheme = start;
  }
  return text;
}

}  // namespace

CSubmitReport::CSubmitReport()
    : TSettingsFile<CSubmitReport>(TString("~/Library/Application Support/tessaly/reports.settings"),
                                   CLocalFileSystem::instance(), &g_defaultFeedback, &g_calculate) {}

CSubmitReport::~CSubmitReport() { stopSenders(); }

void CSubmitReport::deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                                CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                                EErrorCode& status) {
  TString stream;
  deserializeSettingsStream(compressed, path, params, sha, fileSystem, calculate, feedback, stream, status);
  if (status.isFailure()) return;
  m_sentCrashReports.removeAll();
  m_pendingLogs.removeAll();
  CFieldReader reader(stream);
  readFields(*this, reader);
  status.clear();
}

bool CSubmitReport::countUserAction() {
  CTyLockGuard guard(m_reportLock);
  const bool report = m_userActionCount < m_userActionLimit;
  ++m_userActionCount;
  return report;
}

bool CSubmitReport::programmeOn() const { return !m_pappSettings || m_pappSettings->m_checkImprovmentProgram; }

void CSubmitReport::addUserAction(const char* format, ...) {
  if (!programmeOn()) return;
  if (!countUserAction()) return;
  if (m_makerHost.empty()) return;  // no maker's server: counted, nothing to send
  va_list arguments;
  va_start(arguments, format);
  char fixed[1024];
  va_list copy;
  va_copy(copy, arguments);
  const int length = vsnprintf(fixed, sizeof fixed, format, copy);
  va_end(copy);
  std::string text;
  if (length >= 0 && static_cast<size_t>(length) < sizeof fixed) {
    text.assign(fixed, static_cast<size_t>(length));
  } else if (length >= 0) {
    text.resize(static_cast<size_t>(length) + 1);
    vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(length));
  }
  va_end(arguments);
  text = withoutUserInformation(text);

  CTyLockGuard guard(m_reportLock);
  m_userActions.add(TString(text.c_str()));
  // The running flag changes under this lock only, so a text queued while the sender ends is either
  // taken by it or starts the next one.
  if (m_buserActionRunning) return;
  if (m_userActionThread) joinThread(m_userActionThread);  // it has left the lock for good
  m_userActionThread = startThread(userActionThread, this);
  m_buserActionRunning = m_userActionThread != nullptr;
}

void* CSubmitReport::userActionThread(void* argument) {
  CSubmitReport& store = *static_cast<CSubmitReport*>(argument);
  for (;;) {
    TString text;
    {
      CTyLockGuard guard(store.m_reportLock);
      if (store.m_bstop.load() || !store.programmeOn() || store.m_userActions.count() == 0) {
        store.m_buserActionRunning = false;
        return nullptr;
      }
      text = store.m_userActions[0];
      store.m_userActions.removeAt(0);
    }
    const TString url = makerServerUrl(store.m_makerHost, "");
    if (url.isEmpty()) continue;  // no maker's server: the text is dropped
    CZvfFileSystem server;
    setupMakerFileSystem(server, url, store.m_makerTls, &store.m_consoleFeedback, store.m_makerTimeout);
    EErrorCode status;
    sendMakerText(server, url, TString("userAction=\"%s\"", text.c_str()), status);
  }
}

void CSubmitReport::stopSenders() {
  m_bstop.store(true);
  m_consoleFeedback.m_bStop.store(true);  // ends a transfer under way
  SThreadHandle* sender = nullptr;
  {
    CTyLockGuard guard(m_reportLock);
    sender = m_userActionThread;
    m_userActionThread = nullptr;
  }
  if (sender) joinThread(sender);
}

bool CSubmitReport::userActionSenderRunning() {
  CTyLockGuard guard(m_reportLock);
  return m_buserActionRunning;
}

uint64_t CSubmitReport::queuedUserActions() {
  CTyLockGuard guard(m_reportLock);
  return m_userActions.count();
}
