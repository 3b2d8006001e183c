// An operation that runs once in a thread of its own.
//
// CAsyncOperation is started, runs in the background and is collected later with wait; its owner
// polls the state (0 start it, 1 still running, 2 collect it).
// (CCancellableOperation, the one its caller may abandon, is in foundation/CCancellableOperation.h.)
// It is allocated on the heap; subclasses add the inputs and outputs of their run.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/CTyEvent.h"
#include "foundation/EErrorCode.h"
#include "foundation/threads.h"

class COperationFeedback;

class CAsyncOperation {
 public:
  CAsyncOperation();
  // Waits for a running thread first, then frees the members. A subclass whose run uses members of
  // its own must wait (waitIfStarted) in its own destructor before it frees them.
  virtual ~CAsyncOperation();
  CAsyncOperation(const CAsyncOperation&) = delete;
  CAsyncOperation& operator=(const CAsyncOperation&) = delete;

  // The work; runs in the operation's thread and fills result.
  virtual void run(EErrorCode& result) = 0;

  // Starts the thread, unless the state is not 0 or a thread waits to be collected. When the thread
  // cannot be created the state becomes 2 with nothing to collect, so the next wait reports it.
  // Called by the owner thread.
  void start();

  // Waits for the thread and copies its result into out (cleared first); the state becomes 0, so
  // the operation can be started again. Without a thread: "operation not started", level 2, no
  // flags. Called by the owner thread.
  void wait(EErrorCode& out);

  // With a thread: wait, keeping only a failure (a result of level 1 or less clears out).
  // Without a thread: out cleared. Called by the owner thread.
  void waitIfStarted(EErrorCode& out);

  // 0 not started, 1 running, 2 finished. Any thread may read it.
  int32_t state() const { return m_state.load(); }

  // Users test it under lock() before starting and answer "do not run" when set; nothing of ours
  // sets it.
  bool m_bdoNotRun;
  CTyCriticalSection m_lock;

 protected:
  static void* threadBody(void* operation);

  EErrorCode m_result;
  SThreadHandle* m_thread;
  std::atomic<int32_t> m_state;
};

#include "foundation/CCancellableOperation.h"
