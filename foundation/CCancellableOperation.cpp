#include "foundation/CCancellableOperation.h"

#include "foundation/COperationFeedback.h"

// --- CCancellableOperation --------------------------------------------------------------------

CCancellableOperation::CCancellableOperation() : m_bautoDelete(false), m_thread(nullptr) {}

CCancellableOperation::~CCancellableOperation() {
  EErrorCode scratch;
  if (m_thread) wait(scratch);
}

void CCancellableOperation::start() {
  if (m_thread) return;
  m_result.clear();
  m_done.reset();
  m_bautoDelete = false;
  m_thread = startThread(&CCancellableOperation::threadBody, this);
}

void* CCancellableOperation::threadBody(void* operation) {
  CCancellableOperation* self = static_cast<CCancellableOperation*>(operation);
  self->run(self->m_result);

  // Lock order as in CTyEvent::wait with relock: done's lock, then the operation's lock. Whoever
  // gets the operation's lock second sees the other's decision, so exactly one side frees.
  self->m_done.m_lock.lock();
  self->m_done.m_bsignalled = true;
  self->m_lock.lock();
  pthread_cond_signal(&self->m_done.m_condition);
  self->m_done.m_lock.unlock();

  if (self->m_bautoDelete) {
    releaseThread(self->m_thread);
    self->m_thread = nullptr;
    self->m_lock.unlock();
    delete self;
  } else {
    self->m_lock.unlock();
  }
  return nullptr;
}

void CCancellableOperation::wait(EErrorCode& out) {
  if (!m_thread) {
    out.setFailure("operation not started");
    return;
  }
  joinThread(m_thread);
  m_thread = nullptr;
  out.clear();
  out.add(m_result);
}

bool CCancellableOperation::runAndWait(CCancellableOperation* op, COperationFeedback* feedback,
                                       EErrorCode& status) {
  op->start();
  op->m_lock.lock();
  if (!op->m_thread) {
    // Nothing runs that could ever signal done.
    op->m_lock.unlock();
    status.setFailure("operation not started");
    return true;
  }
  op->m_lock.unlock();

  for (;;) {
    bool finished = op->m_done.wait(1, &op->m_lock);
    // The operation's lock is held here in both outcomes.
    if (finished) {
      op->wait(status);
      op->m_lock.unlock();
      if (status.m_level <= 1) status.clear();
      return true;
    }
    EErrorCode stop;
    if (feedback && feedback->checkStop(stop)) {
      op->m_bautoDelete = true;
      op->m_lock.unlock();
      status.add(stop);
      return false;
    }
    op->m_lock.unlock();
  }
}
