#include "foundation/CAsyncOperation.h"

#include "foundation/COperationFeedback.h"

namespace {
void setNotStarted(EErrorCode& out) {
  out.clear();
  out.m_message = "operation not started";
  out.m_level = 2;
}
}  // namespace

// --- CAsyncOperation --------------------------------------------------------------------------

CAsyncOperation::CAsyncOperation() : m_bdoNotRun(false), m_thread(nullptr), m_state(0) {}

CAsyncOperation::~CAsyncOperation() {
  EErrorCode scratch;
  if (m_thread) wait(scratch);
}

void CAsyncOperation::start() {
  if (m_state.load() != 0 || m_thread) return;
  m_result.clear();
  m_state.store(1);
  m_thread = startThread(&CAsyncOperation::threadBody, this);
  // Without a thread nothing would ever move the state on; a poller would wait for good.
  if (!m_thread) m_state.store(2);
}

void* CAsyncOperation::threadBody(void* operation) {
  CAsyncOperation* self = static_cast<CAsyncOperation*>(operation);
  self->run(self->m_result);
  self->m_state.store(2);
  return nullptr;
}

void CAsyncOperation::wait(EErrorCode& out) {
  if (!m_thread) {
    // A start whose thread could not be created left state 2: collecting it makes it startable.
    if (m_state.load() == 2) m_state.store(0);
    setNotStarted(out);
    return;
  }
  joinThread(m_thread);
  m_thread = nullptr;
  m_state.store(0);
  out.clear();
  out.add(m_result);
}

void CAsyncOperation::waitIfStarted(EErrorCode& out) {
  if (m_thread) {
    wait(out);
    if (out.m_level <= 1) out.clear();
  } else {
    out.clear();
  }
}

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
    setNotStarted(out);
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
    setNotStarted(status);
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
