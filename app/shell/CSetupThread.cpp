#include "app/shell/CSetupThread.h"

CSetupThread::~CSetupThread() { join(); }

void CSetupThread::start() {
  m_stopRequested = false;
  m_finished = false;
  if (m_thread) return;
  m_thread = m_starter(&CSetupThread::threadEntry, this);
  if (!m_thread) {
    startFailed("cannot start thread");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_finished = true;
  }
}

void* CSetupThread::threadEntry(void* argument) {
  auto* worker = static_cast<CSetupThread*>(argument);
  worker->run();
  bool destroy = false;
  {
    std::lock_guard<std::recursive_mutex> guard(worker->m_lock);
    worker->m_finished = true;
    if (worker->m_stopRequested) {
      // Nobody waits for this worker any more: the thread goes on detached and the worker with it.
      releaseThread(worker->m_thread);
      worker->m_thread = nullptr;
      destroy = true;
    }
  }
  if (destroy) delete worker;
  return nullptr;
}

CSetupThread::EState CSetupThread::finishedOrAbandoned(bool abandon) {
  {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_finished && !abandon) return EState::running;
    if (!m_finished) {
      m_stopRequested = true;
      stopRequested();
      return EState::abandoned;
    }
  }
  join();
  return EState::finished;
}

void CSetupThread::join() {
  if (!m_thread) return;
  joinThread(m_thread);
  m_thread = nullptr;
}
