/*
 * Closes file handles at the end of a scope and uses that guard in createEmptyFile, which repeats
 * open, write and close until one attempt succeeds or the reconnect step gives up.
 */
#include "filesystem/CAutoFileHandle.h"

#include "foundation/COperationFeedback.h"

CAutoFileHandle::~CAutoFileHandle() {
  if (m_breleased) return;
  EErrorCode closing;
  m_pFileSystem->closeFile(m_handle, m_bsync, closing);
  m_pStatus->add(closing);
}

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
      // No handle was opened, so there is no guard to pass along.
      if (step.afterFailure(status) == reconnect_again) continue;
      status.addPrefix(prefix.c_str());
      return;
    }

    CAutoFileHandle guard(fileSystem, handle, &status);
    // Returning here lets the guard close the open handle.
    if (feedback && feedback->checkStop(status)) return;

    fileSystem->writeFile(handle, TString("empty"), status);
    if (status.isFailure()) {
      // The guard goes along because the handle may not outlive a dropped connection. On another
      // attempt it leaves scope first, closing the handle unless it was released.
      const EReconnectDecision decision = step.afterFailure(status, &guard);
      if (decision == reconnect_again) continue;
      status.addPrefix(decision == reconnect_stopped ? prefix.c_str() : writePrefix.c_str());
      return;
    }

    // Closed explicitly rather than by the guard, so that a failed close can lead to another
    // attempt.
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
