#include "foundation/threads.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "foundation/CTyCriticalSection.h"
#include "foundation/crypto.h"
#include "platform/timesource.h"

std::atomic<int32_t> g_threadHandleLimit{kThreadHandleLimit};

namespace {
CTyCriticalSection g_threadCountLock;
int32_t g_threadCount = 0;

// Threads whose function has not ended; the program's end waits on it.
std::mutex g_runningLock;
std::condition_variable g_runningEnded;
int32_t g_running = 0;

void freeHandle(SThreadHandle* handle) { delete handle; }
}  // namespace

SThreadHandle* startThread(void* (*function)(void*), void* argument) {
  g_threadCountLock.lock();
  while (g_threadCount >= g_threadHandleLimit.load()) {
    g_threadCountLock.unlock();
    platform::processTime().sleepMilliseconds(1000);
    g_threadCountLock.lock();
  }
  ++g_threadCount;
  g_threadCountLock.unlock();

  SThreadHandle* handle = new SThreadHandle;
  handle->m_function = function;
  handle->m_argument = argument;
  handle->m_brunning.store(true);
  handle->m_thread = 0;
  handle->m_joinGate.store(0);
  handle->m_references.store(2);

  {
    std::lock_guard<std::mutex> guard(g_runningLock);
    ++g_running;
  }
  if (pthread_create(&handle->m_thread, nullptr, threadMain, handle) != 0) {
    {
      std::lock_guard<std::mutex> guard(g_runningLock);
      --g_running;
    }
    freeHandle(handle);
    g_threadCountLock.lock();
    --g_threadCount;
    g_threadCountLock.unlock();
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
    std::lock_guard<std::mutex> guard(g_runningLock);
    --g_running;
  }
  g_runningEnded.notify_all();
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
  g_threadCountLock.lock();
  --g_threadCount;
  g_threadCountLock.unlock();
  if (handle->m_joinGate.fetch_add(1) + 1 == 1) {
    pthread_detach(handle->m_thread);
    handle->m_thread = 0;
  }
  if (handle->m_references.fetch_sub(1) - 1 == 0) freeHandle(handle);
}

int32_t threadHandleCount() {
  CTyLockGuard guard(g_threadCountLock);
  return g_threadCount;
}

int32_t runningThreadCount() {
  std::lock_guard<std::mutex> guard(g_runningLock);
  return g_running;
}

bool waitForThreadsToEnd(int64_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> guard(g_runningLock);
  return g_runningEnded.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds), [] { return g_running == 0; });
}
