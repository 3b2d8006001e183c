// The retry loop of the verification steps (CTransOper::verify, CTransactionJournal::verifySerialize
// and verifyDelete): every failure is tried again under the storage's "verify" policy, the calling
// thread's connection dropped before each new attempt.
#pragma once

#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CReconnect.h"

// attempt(status) runs one attempt, retried by the storage's retry rule (CReconnect::retry) under the
// "verify" policy: every failure is tried again, one whose own storage retries ran out included. After
// a success the attempt count is recorded and the status cleared. After a failure below the policy's
// maximum: `destroyThread`, the stop question, "Connection closed, cannot verify %s, will reconnect
// (%s)" (level 2), the wait on `time` (null: the policy's source), the next attempt. At the maximum:
// "Connection closed %s, will NOT reconnect" (level 0) and the failure stands.
template <class TAttempt>
void runVerifyRetries(CBaseFileSystem* storage, COperationFeedback& feedback, TAttempt attempt, EErrorCode& status,
                      platform::CTimeSource* time = nullptr) {
  SReconnectAttempt step;
  step.category = reconnect_verify;
  step.feedback = &feedback;
  step.anyFailure = true;
  step.aroundRetries = true;
  step.stopBeforeAnnounce = true;
  step.time = time;
  step.dropConnection = [storage] {
    EErrorCode scratch;
    storage->destroyThread(scratch);
  };
  step.announce = [&feedback](const EErrorCode& failure, int32_t, int32_t, int32_t seconds) {
    feedback.messagef(2, "Connection closed, cannot verify %s, will reconnect (%s)", failure.m_message.c_str(),
                      CReconnect::retryWhen(seconds).c_str());
  };
  step.giveUp = [&feedback](const EErrorCode& failure, int32_t) {
    feedback.messagef(0, "Connection closed %s, will NOT reconnect", failure.m_message.c_str());
  };
  status.clear();
  storage->reconnect().retry(
      step,
      [&](EErrorCode& attemptStatus) {
        attemptStatus.clear();
        attempt(attemptStatus);
      },
      status);
}
