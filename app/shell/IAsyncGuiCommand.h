// A piece of interface work that must not run on the main thread (a listing, a folder check, a
// folder creation): built on the main thread with copies of what it needs, executed once on a GUI
// worker's thread, then made ready once on the main thread, where it applies its result, and freed by
// the worker.
//
// Stopping: `stop` marks the command stopped (any thread); a stopped command still finishes `execute`
// unless it looks at the flag, and its `ready` changes nothing. Lock order: the worker's lock, then
// the command's lock; both are recursive.
#pragma once

#include <atomic>

#include "foundation/CTyCriticalSection.h"

class CGuiWorker;

class IAsyncGuiCommand {
 public:
  IAsyncGuiCommand() = default;
  virtual ~IAsyncGuiCommand() = default;
  IAsyncGuiCommand(const IAsyncGuiCommand&) = delete;
  IAsyncGuiCommand& operator=(const IAsyncGuiCommand&) = delete;

  // Does the work on the worker's thread, without the worker's lock. `worker` is the feedback to hand
  // to the file systems the command calls, so that stopping the worker ends long operations.
  virtual void execute(CGuiWorker& worker) = 0;
  // Marks the command stopped under its lock. Any thread. Subclasses may stop more (a running check).
  virtual void stop();
  // Applies the result on the main thread, under the worker's lock. Every implementation takes the
  // command's lock first and does nothing when the command was stopped.
  virtual void ready() = 0;

  bool isStopped() const { return m_stopped.load(); }

 protected:
  std::atomic<bool> m_stopped{false};
  CTyCriticalSection m_lock;
};
