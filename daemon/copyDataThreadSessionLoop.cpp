/*
 * Carries out queued folder transfers one at a time. copyDataLoop waits, then calls
 * copyTransferPass, which picks a transfer under the settings' lock, copies without it and takes
 * it again to record the outcome. The transfer list is shared with other threads, so nothing found
 * in the first locked part may be relied on in the second.
 */
#include "daemon/copyDataThreadSessionLoop.h"

#include "daemon/CDaemonFeedback.h"
#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/nodecopy.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/messagelevels.h"
#include "platform/timesource.h"

namespace {

int64_t monotonicSeconds() { return platform::processTime().monotonicMicroseconds() / 1000000; }

}  // namespace

void copyTransferPass(CServerSessings* settings, bool& copied, EErrorCode& status) {
  copied = false;
  status.clear();
  STransfer work;
  {
    const int64_t now = monotonicSeconds();
    CTyLockGuard guard(settings->m_lock);
    bool found = false;
    for (const STransfer& transfer : settings->m_transfers) {
      // A due time of 0 means at once. The comparison is strict: a copy that failed at second 100
      // gets m_due 280 and is picked from second 281.
      if (!transfer.m_bdone && (transfer.m_due == 0 || transfer.m_due < now)) {
        // A copy by value, because a reference into the list could dangle once the lock is
        // released.
        work = transfer;
        found = true;
        break;
      }
    }
    if (!found) return;
  }
  copied = true;

  {
    CUnixFileSystem source;
    CUnixFileSystem target;
    COperationFeedback quiet;
    EErrorCode copyStatus;
    copyFolderBetween(&source, work.m_from, &target, work.m_to, &quiet, copyStatus);
    if (copyStatus.isFailure()) {
      work.m_status = copyStatus.m_message;
      // The clock is read again here, so the 180 seconds count from the end of a long copy and not
      // from its start.
      work.m_due = monotonicSeconds() + 180;
    } else {
      work.m_status = "Complete";
      work.m_bdone = true;
    }
  }

  CTyLockGuard guard(settings->m_lock);
  for (STransfer& transfer : settings->m_transfers) {
    // The transfer is found again by its two paths, since the list may have changed during the
    // copy. If it is gone, the outcome is dropped and the status stays clear.
    if (transfer.m_from.equalBytes(work.m_from) && transfer.m_to.equalBytes(work.m_to)) {
      transfer.m_status = work.m_status;
      transfer.m_bdone = work.m_bdone;
      transfer.m_due = work.m_due;
      settings->save(status);
      return;
    }
  }
}

void copyDataLoop(CServerSessings* settings, COperationFeedback* feedback) {
  EErrorCode status;
  for (;;) {
    bool stop = false;
    // 15 steps of 2 seconds make the 30 second pause, while a stop is noticed within about 2
    // seconds of it.
    for (int step = 0; step < 15 && !stop; ++step) {
      stop = feedback->checkStop(status);
      if (!stop) platform::processTime().sleepMilliseconds(2000);
    }
    if (stop) break;
    bool copied;
    // Kept apart from the loop's status, so that a failed save is not reported again as the reason
    // for the stop.
    EErrorCode passStatus;
    copyTransferPass(settings, copied, passStatus);
    if (passStatus.isFailure()) {
      feedback->message(kLevelFineDetail, true, TString("copyDataThreadSessionLoop error ") + passStatus.m_message);
    }
  }
  if (status.isFailure())
    feedback->message(kLevelFineDetail, true, TString("copyDataThreadSessionLoop error ") + status.m_message);
}

void* copyDataThreadSessionLoop(void* settings) {
  copyDataLoop(static_cast<CServerSessings*>(settings), &g_daemonFeedback);
  return nullptr;
}
