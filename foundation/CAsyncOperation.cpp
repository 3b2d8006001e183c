#include "foundation/CAsyncOperation.h"

#include "foundation/COperationFeedback.h"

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
    out.setFailure("operation not started");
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
