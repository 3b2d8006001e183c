#include "filesystem/CAutoFileHandle.h"

#include <cstdlib>

#include "foundation/COperationFeedback.h"
#include "platform/sleep.h"

CAutoFileHandle::~CAutoFileHandle() {
  if (m_breleased) return;
  EErrorCode closing;
  m_pFileSystem->closeFile(m_handle, m_bsync, closing);
  m_pStatus->add(closing);
}

CAutoFolderHandle::~CAutoFolderHandle() {
  if (m_breleased) return;
  EErrorCode closing;
  m_pFileSystem->closeFolder(m_handle, closing);
  m_pStatus->add(closing);
}

EReconnectDecision CReconnectStep::afterFailure(EErrorCode& status, CAutoFileHandle* guard) {
  if (!(status.m_bNetwork || status.m_bRelogin) || status.m_bNoRetry) return reconnect_fail;
  const int32_t n = m_attempt;
  const int32_t maximum = m_pFileSystem->reconnect().maxReconnectAttempts(n, m_category, m_pFeedback);
  if (n >= maximum || (m_pCapabilitiesOf && (m_pCapabilitiesOf->capabilities() & fs_noreconnect))) {
    status.m_bNoRetry = true;
    return reconnect_fail;
  }

  if (guard) guard->release();
  EErrorCode scratch;
  m_pFileSystem->destroyThread(scratch);

  // 2^n, capped before it can overflow; every n from 7 on waits the full 120 seconds.
  const int32_t doubling = n >= 7 ? 128 : 1 << n;
  if (m_pFeedback) {
    const TString when = n == 0 ? TString("retry immediately")
                                : TString("retry in %i sec(s)", doubling < 120 ? doubling : 120);
    m_pFeedback->messagef(2, "connection closed, reason %s, reconnect attempt %i (%i max attempts), %s",
                          status.m_message.c_str(), n + 1, maximum, when.c_str());
  }
  status.clear();

  if (n >= 1) {
    // The jitter only spreads retries of parallel workers; it needs no secure source.
    int32_t wait = doubling + rand() % 3;
    if (wait > 120) wait = 120;
    for (int32_t second = 0; second < wait; ++second) {
      if (m_pFeedback && m_pFeedback->checkStop(status)) {
        if (status.isFailure()) return reconnect_stopped;
        break;
      }
      platform::sleepSeconds(1);
    }
  }
  status.clear();
  ++m_attempt;
  return reconnect_again;
}

void CReconnectStep::recordSuccess() { m_pFileSystem->reconnect().recordAttempts(m_category, m_attempt); }

void createEmptyFile(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                     EErrorCode& status) {
  if (feedback && feedback->checkStop(status)) return;
  const TString prefix("cannot upload empty file %s, ", path.c_str());
  const TString writePrefix("cannot upload empty file %s", path.c_str());
  CReconnectStep step(fileSystem, reconnect_upload, feedback, fileSystem);
  for (;;) {
    int32_t handle = -1;
    fileSystem->openFile(path, false, true, false, false, -1, handle, status);
    if (status.isFailure()) {
      if (step.afterFailure(status) == reconnect_again) continue;
      status.addPrefix(prefix.c_str());
      return;
    }

    CAutoFileHandle guard(fileSystem, handle, &status);
    if (feedback && feedback->checkStop(status)) return;

    fileSystem->writeFile(handle, TString("empty"), status);
    if (status.isFailure()) {
      const EReconnectDecision decision = step.afterFailure(status, &guard);
      if (decision == reconnect_again) continue;
      status.addPrefix(decision == reconnect_stopped ? prefix.c_str() : writePrefix.c_str());
      return;
    }

    fileSystem->closeFile(handle, false, status);
    // Once a close was tried the handle is gone, whatever the result: never close it a second time.
    guard.release();
    if (status.isFailure()) {
      if (step.afterFailure(status, &guard) == reconnect_again) continue;
      status.addPrefix(prefix.c_str());
      return;
    }
    break;
  }
  step.recordSuccess();
  status.clear();
}
