/*
 * Adds consistency-problem events to the history under m_lock; the schedule's times and failure
 * counts stay as they are.
 */
#include "engine/kit/CBackupSchedule.h"

#include "foundation/timeutil.h"

void CBackupSchedule::addEvent(const TString& logPath, const TString& text) {
  CTyLockGuard guard(m_lock);
  SBackupEvent event;
  EErrorCode clock;
  int64_t now = getTickFromEpoch(clock);
  event.m_time = clock.isFailure() ? 0 : now;
  event.m_error = text;
  event.m_logPath = logPath;
  event.m_consistencyProblem = true;
  event.m_verification = false;
  m_events.addHead(event);
}
