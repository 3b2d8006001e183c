// The ends of the jobs' runs as an application sees them: a run announces its end (runEnding) before
// its job turns idle, and its last call into the application (runNext) follows on the same thread.
// While the two counts differ a run thread may still be inside the application, so an application
// that is about to be destroyed, or about to join the jobs' threads, waits until they agree.
//
// Threads: runEnding and runEnded on the runs' threads; the waits and joinEndedRuns on the thread that
// owns the job lists (the main thread). Any thread may ask allEnded.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CBackupList;

class CRunEndCounter {
 public:
  // A run began its end.
  void runEnding() { ++m_ending; }
  // The run's last call into the application: counts it and wakes the waits. Notified under the
  // lock, so once a waiter can take the lock this call no longer touches the object; it must be the
  // caller's last use of the object that holds the counter.
  void runEnded();
  // Whether every run that began its end has come through runEnded.
  bool allEnded();
  // Waits until a run ends (runEnded since the last wait) or `milliseconds` pass on the monotonic
  // clock; answers whether a run ended. Clears the mark.
  bool waitForRunEnd(int64_t milliseconds);
  // Joins the operation thread of every job of the list that is idle, and forgets it, so that none is
  // left running on. Only after allEnded answered true (a job turns idle before its thread's last
  // call into the application has returned).
  static void joinEndedRuns(CBackupList& list);

 private:
  std::mutex m_lock;
  std::condition_variable m_signal;
  bool m_runEnded = false;
  std::atomic<int64_t> m_ending{0};
  int64_t m_ended = 0;  // under m_lock
};
