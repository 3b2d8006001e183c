/*
 * Runs queued commands on one thread and returns them to the main thread to be finished and freed.
 * A command moves from m_pending to m_running before it executes and stays there until
 * commandReady removes it, so the worker owns it throughout and cancel can still reach it.
 */
#include "app/shell/CGuiWorker.h"

#include <algorithm>

#include "app/shell/CGuiCommand.h"
#include "app/shell/IAsyncGuiCommand.h"
#include "app/shell/IOwnerView.h"
#include "foundation/mainthreadwork.h"

CGuiWorker::CGuiWorker(CGuiCommand* command)
    : m_command(command), m_target(std::make_shared<SHandBackTarget>(SHandBackTarget{this})) {}

CGuiWorker::~CGuiWorker() {
  stop();
  // Queued hand-backs share the target and may outlive the worker; the cleared pointer makes them
  // return early. The thread is already joined, so no new one can follow.
  m_target->worker = nullptr;
  CTyLockGuard guard(m_lock);
  for (IAsyncGuiCommand* command : m_pending) delete command;
  for (IAsyncGuiCommand* command : m_running) delete command;
  m_pending.clear();
  m_running.clear();
}

bool CGuiWorker::start() {
  if (m_thread) return true;
  m_stop = false;
  // Commands posted before the start are not lost by this reset, since run looks at the queue
  // before it first waits.
  m_wake.reset();
  m_thread = startThread(&CGuiWorker::threadEntry, this);
  return m_thread != nullptr;
}

void* CGuiWorker::threadEntry(void* argument) {
  static_cast<CGuiWorker*>(argument)->run();
  return nullptr;
}

void CGuiWorker::post(IAsyncGuiCommand* command) {
  if (!command) return;
  {
    CTyLockGuard guard(m_lock);
    m_stop = false;
    m_pending.push_back(command);
  }
  m_wake.set();
}

void CGuiWorker::cancel() {
  CTyLockGuard guard(m_lock);
  for (IAsyncGuiCommand* command : m_pending) delete command;
  m_pending.clear();
  // Running commands are only told to stop, since the thread may be inside execute or a hand-back
  // may still be due.
  for (IAsyncGuiCommand* command : m_running) command->stop();
}

void CGuiWorker::stop() {
  if (!m_thread) return;
  cancel();
  m_stop = true;
  // Wakes a thread that waits without a time limit; otherwise the join would never return.
  m_wake.set();
  joinThread(m_thread);
  m_thread = nullptr;
}

bool CGuiWorker::commandReady(IAsyncGuiCommand* command) {
  CTyLockGuard guard(m_lock);
  auto found = std::find(m_running.begin(), m_running.end(), command);
  if (found == m_running.end()) return false;
  // Unlinked before ready runs, so a cancel made from within ready does not touch this command.
  m_running.erase(found);
  command->ready();
  delete command;
  return true;
}

bool CGuiWorker::checkStop(EErrorCode& status) {
  if (!m_stop.load()) return false;
  status = EErrorCode();
  status.setFailure("stopped");
  status.m_level = 2;
  return true;
}

size_t CGuiWorker::pendingCount() {
  CTyLockGuard guard(m_lock);
  return m_pending.size();
}

size_t CGuiWorker::runningCount() {
  CTyLockGuard guard(m_lock);
  return m_running.size();
}

void CGuiWorker::run() {
  while (!m_stop.load()) {
    IAsyncGuiCommand* command = nullptr;
    {
      CTyLockGuard guard(m_lock);
      if (!m_pending.empty()) {
        command = m_pending.front();
        m_pending.pop_front();
        m_running.push_back(command);
      }
    }
    if (!command) {
      m_wake.wait(-1);
      continue;
    }
    // Called without the lock, so a slow command does not block post or cancel on the main thread.
    command->execute(*this);
    handBack(command);
  }
}

void CGuiWorker::handBack(IAsyncGuiCommand* command) {
  // The command's address is only compared on the main thread until the worker finds it running.
  postToMainThread([target = m_target, command] {
    CGuiWorker* worker = target->worker;
    // Without an owner view the finished command stays in m_running until the worker's destructor
    // frees it.
    if (!worker || !worker->m_command || !worker->m_command->owner) return;
    worker->m_command->owner->commandReady(command);
  });
}
