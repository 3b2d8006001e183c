// The thread that runs the interface's commands (IAsyncGuiCommand) one at a time, in posting order,
// and hands each finished command back to the main thread, to the owner view of its CGuiCommand
// (IOwnerView::commandReady), which gives it to commandReady here: the command's `ready` runs there and
// the command is freed.
//
// The worker is also the operation feedback of the file systems its commands call: once it is stopped,
// `checkStop` answers "stopped" (level 2) until the next `post`.
//
// Hand-back: through postToMainThread (foundation/mainthreadwork.h), which the interface's run loop
// drains in every mode. A hand-back still queued when the worker is destroyed does nothing.
//
// Threads: start, post, cancel, stop, commandReady and the destructor on the main thread; checkStop
// on any thread. Lock order: the worker's lock, then a command's lock; both recursive, so a `ready`
// may post to its own worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/COperationFeedback.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/CTyEvent.h"
#include "foundation/threads.h"

struct CGuiCommand;
class IAsyncGuiCommand;

class CGuiWorker : public COperationFeedback {
 public:
  // `command` (not owned) names the owner view that gets the finished commands; it outlives the worker.
  explicit CGuiWorker(CGuiCommand* command);
  // Stops the worker (stop) and frees every command it still holds; hand-backs still queued for the
  // main thread are disarmed.
  ~CGuiWorker() override;
  CGuiWorker(const CGuiWorker&) = delete;
  CGuiWorker& operator=(const CGuiWorker&) = delete;

  // Starts the thread. Nothing when it runs already. Answers false when the thread cannot be started:
  // the worker then never runs a command (posted ones stay pending until it is destroyed).
  bool start();
  // Takes ownership of the command (null: nothing) and queues it behind the pending ones; clears the
  // stop flag.
  void post(IAsyncGuiCommand* command);
  // Frees every pending command without running it and stops every running one (they come back as
  // usual and their `ready` changes nothing).
  void cancel();
  // cancel, then ends the thread and joins it. Nothing without a thread. Posting afterwards queues
  // commands that no thread runs.
  void stop();
  // A command came back: when the worker holds it as running, it is unlinked, made ready and freed
  // (answer true); otherwise nothing changes (answer false) and the pointer is not used.
  bool commandReady(IAsyncGuiCommand* command);

  // "stopped", level 2 and no flag while the stop flag is set.
  bool checkStop(EErrorCode& status) override;

  bool isRunning() const { return m_thread != nullptr; }
  size_t pendingCount();
  size_t runningCount();
  CGuiCommand* guiCommand() const { return m_command; }

 private:
  // What a queued hand-back reaches: cleared when the worker goes (main thread only).
  struct SHandBackTarget {
    CGuiWorker* worker;
  };
  static void* threadEntry(void* argument);
  void run();
  void handBack(IAsyncGuiCommand* command);

  CGuiCommand* m_command;
  SThreadHandle* m_thread = nullptr;
  std::atomic<bool> m_stop{false};
  CTyEvent m_wake;
  CTyCriticalSection m_lock;  // guards both lists
  std::deque<IAsyncGuiCommand*> m_pending;
  std::vector<IAsyncGuiCommand*> m_running;
  std::shared_ptr<SHandBackTarget> m_target;
};
