#include "foundation/threads.h"

#include "foundation/CTyCriticalSection.h"
#include "platform/wallclock.h"

std::atomic<int32_t> g_threadHandleLimit{kThreadHandleLimit};

namespace {
CTyCriticalSection g_threadCountLock;
int32_t g_threadCount = 0;

void freeHandle(SThreadHandle* handle) { delete handle; }
}  // namespace

SThreadHandle* startThread(void* (*function)(void*), void* argument) {
  g_threadCountLock.lock();
  while (g_threadCount >= g_threadHandleLimit.load()) {
    g_threadCountLock.unlock();
    platform::clockSource().sleepSeconds(1);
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

  if (pthread_create(&handle->m_thread, nullptr, threadMain, handle) != 0) {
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
  handle->m_brunning.store(false);
  if (handle->m_references.fetch_sub(1) - 1 == 0) freeHandle(handle);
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
