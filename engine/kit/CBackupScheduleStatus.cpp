/*
 * Answers queries about the history and lateness under m_lock without changing the schedule.
 */
#include "engine/kit/CBackupSchedule.h"

#include <algorithm>

#include "foundation/timeutil.h"

void CBackupSchedule::copyEvents(list<SBackupEvent>& events, bool onlyConsistency) {
  CTyLockGuard guard(m_lock);
  events.removeAll();
  for (const SBackupEvent& event : m_events)
    if (!onlyConsistency || event.m_consistencyProblem) events.addTail(event);
}

bool CBackupSchedule::isBackupOverdue() {
  CTyLockGuard guard(m_lock);
  if (m_schedulePeriod == -1) return true;
  EErrorCode ignored;
  const int64_t now = getTickFromEpoch(ignored);
  // A period of 1800 gives max(5400, 21600) = 21600, so the job is overdue 1800 + 21600 = 23400
  // seconds after its last success.
  const int64_t grace = std::max<int64_t>(3 * m_schedulePeriod, 21600);
  const int64_t base = m_previousBackupTime != 0 ? m_previousBackupTime + m_schedulePeriod : m_firstRunTime;
  return now >= base + grace;
}
