// A small executor of transaction steps for tests: a pool of worker threads that takes a step when a
// worker is idle and hands the results back to the thread that dispatched it, as the backup engine's
// workers do.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/txn/CTransOper.h"
#include "engine/txn/ITransOperExecutor.h"

// Runs each transaction step in a slot tied to one worker thread, all under a single mutex.
// dispatchOperation fills a free slot and wakes the workers; the worker with the same index runs
// the step unlocked, stores its status and signals m_done. The slot stays busy until the thread
// that dispatched it calls collectOperations, so results never reach another thread.
class CTestExecutor : public ITransOperExecutor {
 public:
  explicit CTestExecutor(int workers) : m_slots(static_cast<size_t>(workers)) {
    for (size_t i = 0; i < m_slots.size(); ++i) m_threads.emplace_back([this, i] { workerLoop(i); });
  }
  ~CTestExecutor() override {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_bstop = true;
    }
    // A step already running completes before join returns, but one that no worker has picked up
    // is dropped.
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  bool dispatchOperation(ETransOperPhase phase, CTransOper* operation, const STransStep& step) override {
    std::lock_guard<std::mutex> guard(m_lock);
    for (SSlot& slot : m_slots) {
      if (slot.busy) continue;
      slot.busy = true;
      slot.finished = false;
      slot.owner = std::this_thread::get_id();
      slot.status.clear();
      // Only the address is kept, so the step and the operation must outlive the run on the
      // worker.
      const STransStep* record = &step;
      slot.step = [phase, operation, record](EErrorCode& status) {
        runTransOperPhase(phase, *operation, *record, status);
      };
      ++m_dispatched;
      // Workers share m_wake but each watches only its own slot, so waking just one could rouse
      // the wrong worker.
      m_wake.notify_all();
      return true;
    }
    // With two workers, a third dispatch fails until a slot is collected, even if both steps have
    // finished.
    return false;
  }

  void collectOperations(bool waitAll, EErrorCode& status) override {
    status.clear();
    std::unique_lock<std::mutex> guard(m_lock);
    const std::thread::id me = std::this_thread::get_id();
    auto pending = [&] {
      for (SSlot& slot : m_slots)
        if (slot.busy && slot.owner == me && !slot.finished) return true;
      return false;
    };
    // Without waitAll, unfinished steps keep their slots for a later call.
    if (waitAll) m_done.wait(guard, [&] { return !pending(); });
    for (SSlot& slot : m_slots) {
      if (slot.busy && slot.owner == me && slot.finished) {
        status.add(slot.status);
        slot.busy = false;
      }
    }
  }

  int dispatched() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dispatched;
  }

 private:
  struct SSlot {
    bool busy = false;
    bool finished = false;
    bool running = false;
    std::thread::id owner;
    std::function<void(EErrorCode&)> step;
    EErrorCode status;
  };

  void workerLoop(size_t index) {
    std::unique_lock<std::mutex> guard(m_lock);
    while (true) {
      m_wake.wait(guard, [&] {
        SSlot& slot = m_slots[index];
        return m_bstop || (slot.busy && !slot.finished && !slot.running);
      });
      if (m_bstop) return;
      SSlot& slot = m_slots[index];
      slot.running = true;
      // The copy lets the step run without the lock, so other threads can dispatch and collect
      // meanwhile.
      std::function<void(EErrorCode&)> step = slot.step;
      guard.unlock();
      EErrorCode status;
      step(status);
      guard.lock();
      slot.status = status;
      slot.running = false;
      slot.finished = true;
      m_done.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::vector<SSlot> m_slots;
  std::vector<std::thread> m_threads;
  bool m_bstop = false;
  int m_dispatched = 0;
};
