// The retry loop of the verification steps (CTransOper::verify, CTransactionJournal::verifySerialize
// and verifyDelete): every failure is tried again under the storage's "verify" policy, the calling
// thread's connection dropped before each new attempt.
#pragma once

#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CReconnect.h"

// attempt(status) runs one attempt. After a success the attempt count is recorded and the status
// cleared. After a failure below the policy's maximum: `destroyThread`, the stop question, "Connection
// closed, cannot verify %s, will reconnect (%s)" (level 2), the wait, the next attempt. At the maximum:
// "Connection closed %s, will NOT reconnect" (level 0) and the failure stands.
template <class TAttempt>
void runVerifyRetries(CBaseFileSystem* storage, COperationFeedback& feedback, TAttempt attempt, EErrorCode& status) {
  for (int32_t n = 0;; ++n) {
    status.clear();
    attempt(status);
    if (status.isSuccess()) {
      storage->reconnect().recordAttempts(reconnect_verify, n);
      status.clear();
      return;
    }
    if (status.isStopped()) return;
    EErrorCode failure = status;
    if (n >= storage->reconnect().maxReconnectAttempts(n, reconnect_verify, &feedback)) {
      feedback.messagef(0, "Connection closed %s, will NOT reconnect", status.m_message.c_str());
      return;
    }
    EErrorCode scratch;
    storage->destroyThread(scratch);
    status.clear();
    if (feedback.checkStop(status)) return;
    feedback.messagef(2, "Connection closed, cannot verify %s, will reconnect (%s)", failure.m_message.c_str(),
                      retryText(n).c_str());
    if (waitBeforeRetry(n, &feedback, status)) return;
  }
}
