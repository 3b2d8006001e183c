/*
 * Hands a failed storage operation, with its category, feedback and attempt counter, to the file
 * system's retry policy, and records the final count there.
 */
#include "filesystem/CReconnectStep.h"

#include "filesystem/CAutoFileHandle.h"

EReconnectDecision CReconnectStep::afterFailure(EErrorCode& status, CAutoFileHandle* guard) {
  SReconnectAttempt step;
  step.category = m_category;
  step.feedback = m_pFeedback;
  step.neverRetry = m_pCapabilitiesOf && (m_pCapabilitiesOf->capabilities() & fs_noreconnect) != 0;
  // Errors from `destroyThread` land in `scratch`, so the operation's own failure stays in
  // `status`.
  step.dropConnection = [&] {
    if (guard) guard->release();
    EErrorCode scratch;
    m_pFileSystem->destroyThread(scratch);
  };
  return m_pFileSystem->reconnect().afterFailure(m_attempt, step, status);
}

void CReconnectStep::recordSuccess() { m_pFileSystem->reconnect().recordAttempts(m_category, m_attempt); }
