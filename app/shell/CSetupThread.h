// The base of the storage set-up's workers: each slow step of setting up a storage (a sign-in, a
// check of a place, a search for storages, creating one) runs as one worker on a thread of its own,
// while the dialog's main thread runs the modal wait (setupwait.h) that keeps the dialog alive and
// offers Stop.
//
// Protocol. The caller makes the worker on the heap, fills its inputs and start()s it. It then either
// sees it finished (finishedOrAbandoned answers finished): it joins it, reads its outputs and destroys
// it; or it stops waiting first (Stop, the dialog gone): finishedOrAbandoned(abandon) hands the worker
// over to its thread, which destroys it as soon as run returns, and the caller never touches it again.
// The lock decides which side destroys the worker, so exactly one does.
//
// A thread that cannot be started is an immediate failed run: startFailed gets "cannot start thread"
// and the worker counts as finished, so a wait ends with that result instead of waiting for Stop.
//
// Threads: start, finishedOrAbandoned and join on the caller's (main) thread; run on the worker's.
// The flags are atomics as well as guarded by the lock, since the worker's thread sets one and the
// main thread the other.
#pragma once

#include <atomic>
#include <mutex>

#include "foundation/TString.h"
#include "foundation/threads.h"

class CSetupThread {
 public:
  CSetupThread() = default;
  // Joins a thread that still runs (a worker destroyed by its caller is joined first).
  virtual ~CSetupThread();
  CSetupThread(const CSetupThread&) = delete;
  CSetupThread& operator=(const CSetupThread&) = delete;

  // The worker's whole job, on its own thread: reads the inputs, writes the outputs.
  virtual void run() = 0;
  // The run failed before it began (message "cannot start thread"): the worker sets its error output
  // and success flag as any failed run of it would.
  virtual void startFailed(const TString& message) = 0;
  // Told, under the lock, when the caller abandons the worker: a worker that can be cut short (a
  // sign-in waiting for the browser) sets its own stop flag here.
  virtual void stopRequested() {}

  // Clears both flags and starts the thread (nothing when one is started already).
  void start();

  enum class EState { running, finished, abandoned };
  // Asks whether the run has returned: finished (the thread is joined and the handle given up; the
  // outputs may be read and the caller destroys the worker), else, with `abandon`, the worker is handed
  // to its thread, which destroys it after run (abandoned: the caller must forget the pointer), else
  // running.
  EState finishedOrAbandoned(bool abandon);

  bool isFinished() const { return m_finished.load(); }
  // True once the caller has abandoned the worker: a run still going ends as soon as it can, before
  // any further step that would change a storage. Any thread.
  bool abandoned() const { return m_stopRequested.load(); }

  // The thread starter (foundation/threads.h); tests replace it to show a start that fails.
  SThreadHandle* (*m_starter)(void* (*function)(void*), void* argument) = &startThread;

 private:
  static void* threadEntry(void* worker);
  // Joins and gives up the handle (nothing when there is none).
  void join();

  std::recursive_mutex m_lock;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_finished{false};
  SThreadHandle* m_thread = nullptr;
};
