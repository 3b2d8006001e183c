#include "platform/runloop.h"

#include <errno.h>
#include <poll.h>

#include <algorithm>
#include <vector>

#include "platform/clock.h"

namespace platform {

namespace {

struct SRunLoop {
  std::vector<IRunLoopSource*> sources;
  size_t next = 0;  // where the next search for work begins, so sources take turns
};

SRunLoop& currentLoop() {
  thread_local SRunLoop loop;
  return loop;
}

}  // namespace

void addRunLoopSource(IRunLoopSource* source) {
  SRunLoop& loop = currentLoop();
  if (source && std::find(loop.sources.begin(), loop.sources.end(), source) == loop.sources.end())
    loop.sources.push_back(source);
}

void removeRunLoopSource(IRunLoopSource* source) {
  SRunLoop& loop = currentLoop();
  auto found = std::find(loop.sources.begin(), loop.sources.end(), source);
  if (found != loop.sources.end()) loop.sources.erase(found);
}

ERunLoopResult runRunLoopOnce(double seconds) {
  SRunLoop& loop = currentLoop();
  if (loop.sources.empty()) return ERunLoopResult::finished;
  const int64_t deadline = monotonicNanoseconds() + static_cast<int64_t>(std::max(seconds, 0.0) * 1e9);

  for (;;) {
    size_t count = loop.sources.size();
    if (count == 0) return ERunLoopResult::finished;
    // Work that needs no waiting first, in turn.
    for (size_t i = 0; i < count; ++i) {
      IRunLoopSource* source = loop.sources[(loop.next + i) % count];
      if (source->hasPendingWork()) {
        loop.next = (loop.next + i + 1) % count;
        source->perform();
        return ERunLoopResult::handledSource;
      }
    }

    std::vector<pollfd> waits;
    std::vector<IRunLoopSource*> owners;
    for (size_t i = 0; i < count; ++i) {
      IRunLoopSource* source = loop.sources[(loop.next + i) % count];
      int fd = source->waitDescriptor();
      if (fd < 0) continue;
      waits.push_back(pollfd{fd, POLLIN, 0});
      owners.push_back(source);
    }
    // Past the deadline the descriptors are still looked at once without waiting, so that a wait of 0
    // serves what is ready now rather than nothing.
    int64_t left = deadline - monotonicNanoseconds();
    const bool lastLook = left <= 0;
    int timeoutMs = lastLook ? 0 : static_cast<int>((left + 999999) / 1000000);
    int ready = poll(waits.data(), waits.size(), timeoutMs);
    if (ready < 0 && errno != EINTR) return ERunLoopResult::timedOut;
    if (ready <= 0) {
      if (lastLook) return ERunLoopResult::timedOut;
      continue;  // interrupted or timed out: the deadline test above decides
    }
    for (size_t i = 0; i < waits.size(); ++i) {
      if (waits[i].revents == 0) continue;
      auto at = std::find(loop.sources.begin(), loop.sources.end(), owners[i]);
      if (at == loop.sources.end()) continue;
      loop.next = (static_cast<size_t>(at - loop.sources.begin()) + 1) % loop.sources.size();
      owners[i]->perform();
      return ERunLoopResult::handledSource;
    }
  }
}

}  // namespace platform
