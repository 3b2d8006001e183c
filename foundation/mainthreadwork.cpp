#include "foundation/mainthreadwork.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

struct SQueue {
  std::mutex lock;
  std::deque<std::function<void()>> work;
  // Held while the waker is called, so a replaced one is never running after setMainThreadWaker.
  std::mutex wakerLock;
  std::function<void()> waker;
};

SQueue& queue() {
  static SQueue* shared = new SQueue;  // never freed: threads may hand work until the process ends
  return *shared;
}

}  // namespace

void postToMainThread(std::function<void()> work) {
  SQueue& q = queue();
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.work.push_back(std::move(work));
  }
  std::lock_guard<std::mutex> guard(q.wakerLock);
  if (q.waker) q.waker();
}

void setMainThreadWaker(std::function<void()> waker) {
  SQueue& q = queue();
  std::lock_guard<std::mutex> guard(q.wakerLock);
  q.waker = std::move(waker);
  if (q.waker && pendingMainThreadWork() > 0) q.waker();
}

size_t runMainThreadWork() {
  SQueue& q = queue();
  size_t ran = 0;
  for (;;) {
    std::function<void()> next;
    {
      std::lock_guard<std::mutex> guard(q.lock);
      if (q.work.empty()) return ran;
      next = std::move(q.work.front());
      q.work.pop_front();
    }
    next();
    ++ran;
  }
}

size_t pendingMainThreadWork() {
  SQueue& q = queue();
  std::lock_guard<std::mutex> guard(q.lock);
  return q.work.size();
}
