/*
 * Counts finished runs under a mutex and pairs that count with a condition variable, so the owner
 * can wait, compare counts and then join.
 */
#include "engine/jobs/CRunEndCounter.h"

#include <chrono>

#include "engine/jobs/CBackupList.h"
#include "foundation/threads.h"

void CRunEndCounter::runEnded() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_runEnded = true;
  ++m_ended;
  m_signal.notify_all();
}

bool CRunEndCounter::allEnded() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ended == m_ending.load();
}

bool CRunEndCounter::waitForRunEnd(int64_t milliseconds) {
  // The mark is tested before sleeping, so an end that came earlier returns at once; several ends
  // between waits give one answer.
  std::unique_lock<std::mutex> lock(m_lock);
  // condition_variable::wait_for measures on the steady clock.
  const bool ended = m_signal.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return m_runEnded; });
  m_runEnded = false;
  return ended;
}

void CRunEndCounter::joinEndedRuns(CBackupList& list) {
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_pThread && job.m_workState == work_nothing) {
      joinThread(job.m_pThread);
      // Cleared so that the job's destructor does not join the thread again.
      job.m_pThread = nullptr;
    }
  }
}
