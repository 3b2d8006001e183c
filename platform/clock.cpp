#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t monotonicNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

int64_t monotonicNanosecondsSinceStart() {
  // A function-local static is initialised exactly once, under the runtime's guard.
  static const int64_t start = monotonicNanoseconds();
  return monotonicNanoseconds() - start;
}

}  // namespace platform
