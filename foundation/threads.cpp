#include "foundation/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "platform/timesource.h"

std::atomic<int32_t> g_threadHandleLimit{kThreadHandleLimit};

namespace {
// Never destroyed, for the same reason as the running threads below: a detached thread may release
// its handle while the program's static objects are destroyed at its exit.
CTyCriticalSection& threadCountLock() {
  static CTyCriticalSection* const lock = new CTyCriticalSection;
  return *lock;
}
int32_t g_threadCount = 0;

// Threads whose function has not ended; the program's end waits on it. Never destroyed: a detached
// thread may still be ending while the program's static objects are destroyed at its exit.
struct SRunning {
  std::mutex lock;
  std::condition_variable ended;
  int32_t count = 0;
};
SRunning& running() {
  static SRunning* const threads = new SRunning;
  return *threads;
}

void freeHandle(SThreadHandle* handle) { delete handle; }
}  // namespace

SThreadHandle* startThread(void* (*function)(void*), void* argument) {
  threadCountLock().lock();
  while (g_threadCount >= g_threadHandleLimit.load()) {
    threadCountLock().unlock();
    platform::processTime().sleepMilliseconds(1000);
    threadCountLock().lock();
  }
  ++g_threadCount;
  threadCountLock().unlock();

  SThreadHandle* handle = new SThreadHandle;
  handle->m_function = function;
  handle->m_argument = argument;
  handle->m_brunning.store(true);
  handle->m_thread = 0;
  handle->m_joinGate.store(0);
  handle->m_references.store(2);

  {
    std::lock_guard<std::mutex> guard(running().lock);
    ++running().count;
  }
  if (pthread_create(&handle->m_thread, nullptr, threadMain, handle) != 0) {
    {
      std::lock_guard<std::mutex> guard(running().lock);
      --running().count;
    }
    freeHandle(handle);
    threadCountLock().lock();
    --g_threadCount;
    threadCountLock().unlock();
    return nullptr;
  }
  return handle;
}

void* threadMain(void* argument) {
  SThreadHandle* handle = static_cast<SThreadHandle*>(argument);
  void* result = handle->m_function(handle->m_argument);
  // The crypto library's state of this thread (its random generators among it) is freed here rather
  // than by the thread's exit, which can still be under way when the program ends.
  releaseThreadCryptoState();
  handle->m_brunning.store(false);
  if (handle->m_references.fetch_sub(1) - 1 == 0) freeHandle(handle);
  {
    // Notified under the lock: a waiter that sees the count reach zero may let the program end, so
    // this thread is done with the condition variable before the waiter can see that count.
    std::lock_guard<std::mutex> guard(running().lock);
    --running().count;
    running().ended.notify_all();
  }
  return result;
}

void joinThread(SThreadHandle* handle) {
  if (!handle) return;
  if (handle->m_joinGate.fetch_add(1) + 1 == 1) {
    pthread_join(handle->m_thread, nullptr);
    handle->m_thread = 0;
  }
  releaseThread(handle);
}

bool isThreadRunning(const SThreadHandle* handle) { return handle && handle->m_brunning.load(); }

void releaseThread(SThreadHandle* handle) {
  if (!handle) return;
  threadCountLock().lock();
  --g_threadCount;
  threadCountLock().unlock();
  if (handle->m_joinGate.fetch_add(1) + 1 == 1) {
    pthread_detach(handle->m_thread);
    handle->m_thread = 0;
  }
  if (handle->m_references.fetch_sub(1) - 1 == 0) freeHandle(handle);
}

int32_t threadHandleCount() {
  CTyLockGuard guard(threadCountLock());
  return g_threadCount;
}

int32_t runningThreadCount() {
  std::lock_guard<std::mutex> guard(running().lock);
  return running().count;
}

namespace {

constexpr int kEndingHooks = 8;
std::atomic<void (*)()> g_endingHooks[kEndingHooks];
std::mutex g_endingHooksLock;

}  // namespace

bool addThreadsEndingHook(void (*hook)()) {
  std::lock_guard<std::mutex> guard(g_endingHooksLock);
  for (auto& slot : g_endingHooks) {
    void (*present)() = slot.load();
    if (present == hook) return true;
    if (!present) {
      slot.store(hook);
      return true;
    }
  }
  return false;
}

bool waitForThreadsToEnd(int64_t timeoutMilliseconds) {
  for (auto& slot : g_endingHooks) {
    void (*hook)() = slot.load();
    if (hook) hook();
  }
  std::unique_lock<std::mutex> guard(running().lock);
  return running().ended.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                                  [] { return running().count == 0; });
}
