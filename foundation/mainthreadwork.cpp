#include "foundation/mainthreadwork.h"

#include <deque>
#include <mutex>
#include <utility>

namespace {

struct SQueue {
  std::mutex lock;
  std::deque<std::function<void()>> work;
};

SQueue& queue() {
  static SQueue* shared = new SQueue;  // never freed: threads may hand work until the process ends
  return *shared;
}

}  // namespace

void postToMainThread(std::function<void()> work) {
  SQueue& q = queue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.work.push_back(std::move(work));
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
