#include "filesystem/flushfiles.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushgroup.h"
#include "foundation/threads.h"

namespace {

constexpr uint64_t kFlushThreads = 32;    // in the process
constexpr uint64_t kHelpersPerBatch = 16;  // beside the caller

struct SFlushWork {
  CBaseFileSystem* fileSystem = nullptr;
  const array<TString>* paths = nullptr;
  bool folders = false;
  array<EErrorCode>* each = nullptr;  // one slot per path, each written by one thread only
  std::atomic<uint64_t> next{0};
  std::mutex lock;
  EErrorCode failure;  // the first one, under lock
  // Under the pool's lock: pool threads that may still join, and those inside the work.
  uint64_t wanted = 0;
  uint64_t inside = 0;
};

void flushOne(SFlushWork& work, uint64_t at) {
  const TString& path = (*work.paths)[at];
  EErrorCode status;
  if (work.folders)
    work.fileSystem->flushFolder(path, status);
  else
    flushClosedFile(work.fileSystem, path, status);
  if (work.each) (*work.each)[at] = status;
  if (status.isSuccess()) return;
  std::lock_guard<std::mutex> guard(work.lock);
  if (work.failure.isSuccess()) work.failure = status;
}

void drain(SFlushWork& work) {
  for (uint64_t at = work.next++; at < work.paths->count(); at = work.next++) flushOne(work, at);
}

// The flushing threads of the process, started when a batch wants more of them than wait idle; they
// wait for the next batch until the program waits for its threads to end. They never end on their
// own: a thread ending (its clean-up takes the thread starter's and the allocator's locks) while
// another thread forks would leave those locks held in the child. A batch is shared out path by
// path: each thread that joins it takes the next path until none is left, the caller too, and the
// caller returns only once no thread is inside its batch any more.
class CFlushPool {
 public:
  // The pool of this process, made on first use. Never destroyed: its threads may outlive static
  // destructors.
  static CFlushPool& instance() {
    CFlushPool* pool = s_pool.load(std::memory_order_acquire);
    if (pool) return *pool;
    CFlushPool* made = new CFlushPool();
    if (s_pool.compare_exchange_strong(pool, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *pool;
  }

  void run(SFlushWork& work, uint64_t helpers) {
    uint64_t start = 0;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_ending) helpers = 0;
      work.wanted = helpers;
      if (helpers > 0) m_jobs.push_back(&work);
      if (helpers > m_idle) start = std::min(helpers - m_idle, kFlushThreads - m_threads);
      m_threads += start;
    }
    if (helpers > 0) m_wake.notify_all();
    for (uint64_t i = 0; i < start; ++i) {
      SThreadHandle* thread = startThread(threadMain, this);
      if (thread) {
        releaseThread(thread);
        continue;
      }
      std::lock_guard<std::mutex> guard(m_lock);  // the calling thread does the rest
      --m_threads;
    }
    drain(work);
    std::unique_lock<std::mutex> guard(m_lock);
    if (work.wanted > 0) {
      for (auto it = m_jobs.begin(); it != m_jobs.end(); ++it) {
        if (*it != &work) continue;
        m_jobs.erase(it);
        break;
      }
      work.wanted = 0;
    }
    m_left.wait(guard, [&] { return work.inside == 0; });
  }

  // Idle threads end now, and batches from now on are flushed by their callers alone.
  void end() {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_ending = true;
    }
    m_wake.notify_all();
  }

 private:
  CFlushPool() {
    addThreadsEndingHook(&CFlushPool::endInstance);
    static std::atomic<bool> s_forkHandled{false};
    if (!s_forkHandled.exchange(true)) pthread_atfork(nullptr, nullptr, &CFlushPool::forgetInChild);
  }
  static void endInstance() {
    if (CFlushPool* pool = s_pool.load(std::memory_order_acquire)) pool->end();
  }
  // A child of fork has none of the pool's threads, and its lock may have been held by one of them:
  // the child leaves the parent's pool alone and makes its own on first use.
  static void forgetInChild() { s_pool.store(nullptr, std::memory_order_release); }

  static void* threadMain(void* argument) {
    static_cast<CFlushPool*>(argument)->serve();
    return nullptr;
  }

  void serve() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
      if (!m_jobs.empty()) {
        SFlushWork& work = *m_jobs.front();
        if (--work.wanted == 0) m_jobs.pop_front();
        ++work.inside;
        guard.unlock();
        drain(work);
        EErrorCode ignored;
        work.fileSystem->destroyThread(ignored);
        guard.lock();
        if (--work.inside == 0) m_left.notify_all();
        continue;
      }
      if (m_ending) break;
      ++m_idle;
      m_wake.wait(guard, [&] { return !m_jobs.empty() || m_ending; });
      --m_idle;
    }
    --m_threads;
  }

  static std::atomic<CFlushPool*> s_pool;

  std::mutex m_lock;
  std::condition_variable m_wake;  // a batch was posted, or the pool ends
  std::condition_variable m_left;  // a thread left a batch
  std::deque<SFlushWork*> m_jobs;  // batches that still take threads, oldest first
  uint64_t m_threads = 0;          // started and not ended
  uint64_t m_idle = 0;             // waiting for a batch
  bool m_ending = false;
};

std::atomic<CFlushPool*> CFlushPool::s_pool{nullptr};

}  // namespace

void flushClosedFile(CBaseFileSystem* fileSystem, const TString& path, EErrorCode& status) {
  int32_t handle = -1;
  fileSystem->openFile(path, true, false, false, false, -1, handle, status);
  if (status.isSuccess()) {
    fileSystem->closeFile(handle, true, status);
    if (status.isFailure()) {
      EErrorCode closing;
      fileSystem->closeFile(handle, false, closing);
    }
  }
  if (status.isFailure()) status.addPrefix(TString("cannot flush file %s, ", path.c_str()).c_str());
}

void flushTogether(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                   array<EErrorCode>* each) {
  if (CFlushGroup::record(fileSystem, paths, folders, status, each)) return;
  flushTogetherAtOnce(fileSystem, paths, folders, status, each);
}

void flushBeforeNextStep(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                         array<EErrorCode>* each) {
  if (CFlushGroup::flushNow(fileSystem, paths, folders, status, each)) return;
  flushTogetherAtOnce(fileSystem, paths, folders, status, each);
}

void flushTogetherAtOnce(CBaseFileSystem* fileSystem, const array<TString>& paths, bool folders, EErrorCode& status,
                         array<EErrorCode>* each) {
  SFlushWork work;
  work.fileSystem = fileSystem;
  work.paths = &paths;
  work.folders = folders;
  if (each) {
    each->removeAll();
    for (uint64_t i = 0; i < paths.count(); ++i) each->add(EErrorCode());
  }
  work.each = each;
  // A pool thread per path beyond the first, which the caller takes: flushes at once share most of
  // their waits for the device.
  const uint64_t helpers = paths.count() > 1 ? std::min<uint64_t>(kHelpersPerBatch, paths.count() - 1) : 0;
  CFlushPool::instance().run(work, helpers);
  status = work.failure;
  if (status.isSuccess()) status.clear();
}
