/*
 * Puts a time limit on a connection's waits by fixing one end moment, which later stop checks
 * compare with the monotonic clock.
 */
#include "daemon/CDeadlineFeedback.h"

#include <cstdlib>

#include "platform/timesource.h"

void CDeadlineFeedback::setDeadline(int64_t start, int32_t seconds, const TString& reason) {
  // Multiplied in 64 bits, because 3000 seconds in microseconds already exceed 32 bits; start
  // 5000000 with 60 seconds gives 65000000.
  m_deadline = start + int64_t{seconds} * 1000000;
  m_reason = reason;
}

void CDeadlineFeedback::message(const int& level, bool error, const TString& text) {
  m_inner->message(level, error, text);
}

bool CDeadlineFeedback::checkStop(EErrorCode& status) {
  // Asked first, so a daemon stop keeps its own message even after the deadline has passed.
  if (m_inner->checkStop(status)) return true;
  if (m_deadline < 0 || deadlineClockNow() < m_deadline) return false;
  status.setFailure(m_reason);
  status.m_bNetwork = true;
  return true;
}

void CDeadlineFeedback::explainFailure(EErrorCode& status) const {
  if (status.isSuccess() || m_deadline < 0 || deadlineClockNow() < m_deadline) return;
  status.setFailure(m_reason);
  status.m_bNetwork = true;
}

int64_t deadlineClockNow() { return platform::processTime().monotonicMicroseconds(); }

int32_t deadlineSeconds(int32_t seconds) {
  const char* text = std::getenv("TESSALY_DEADLINE_SECONDS");
  if (!text || !*text) return seconds;
  char* end = nullptr;
  const long shorter = std::strtol(text, &end, 10);
  // With 60 seconds given, "5" yields 5, while "90", "0" and "5s" leave 60.
  if (*end != 0 || shorter < 1 || shorter > seconds) return seconds;
  return static_cast<int32_t>(shorter);
}
