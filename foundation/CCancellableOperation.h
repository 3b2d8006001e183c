// An operation that runs once in a thread of its own and is waited for in one-second steps by its
// caller, who may abandon it on a stop request: the caller returns at once and the operation deletes
// itself when its thread ends. Allocated on the heap; subclasses add the inputs and outputs of their
// run.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/CTyEvent.h"
#include "foundation/EErrorCode.h"
#include "foundation/threads.h"

class COperationFeedback;

class CCancellableOperation {
 public:
  CCancellableOperation();
  // Waits for a running thread first (when one is still to be collected), then frees the members.
  virtual ~CCancellableOperation();
  CCancellableOperation(const CCancellableOperation&) = delete;
  CCancellableOperation& operator=(const CCancellableOperation&) = delete;

  // The work; runs in the operation's thread and fills result.
  virtual void run(EErrorCode& result) = 0;

  // Starts the thread unless a thread handle exists; clears the result, resets done and the
  // auto-delete flag. Called by the caller's thread.
  void start();

  // Waits for the thread and copies its result into out (cleared first). Without a thread:
  // "operation not started", level 2, no flags.
  void wait(EErrorCode& out);

  // Starts the operation and waits for it in one-second steps, asking feedback's checkStop between
  // the steps (a null feedback never stops). The usual way to run one; the caller gives up op here.
  //  - finished: answers true; status holds the operation's result (cleared when its level is at
  //    most 1) and the caller owns op again: it takes the outputs, then deletes op;
  //  - stopped: answers false; status holds the stop; op is abandoned and deletes itself when its
  //    run ends, so the caller must not touch it again.
  // A thread that cannot be created answers true with "operation not started".
  static bool runAndWait(CCancellableOperation* op, COperationFeedback* feedback, EErrorCode& status);

  // Set when run has returned.
  CTyEvent m_done;
  // Orders the end of the thread against the caller's decision to abandon the operation.
  CTyCriticalSection m_lock;
  // When true at the end of the thread, the operation deletes itself.
  bool m_bautoDelete;

 protected:
  static void* threadBody(void* operation);

  EErrorCode m_result;
  SThreadHandle* m_thread;
};
