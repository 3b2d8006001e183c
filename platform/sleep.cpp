#include "platform/sleep.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace platform {

namespace {
std::atomic<SleepFunction> g_sleep{nullptr};
}

void sleepSeconds(int seconds) {
  if (SleepFunction replacement = g_sleep.load()) {
    replacement(seconds);
    return;
  }
  if (seconds <= 0) return;
  struct timespec rest = {seconds, 0};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

SleepFunction setSleepFunction(SleepFunction function) { return g_sleep.exchange(function); }

}  // namespace platform
