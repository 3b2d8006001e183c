#include "platform/wallclock.h"

#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>

#include "platform/clock.h"

namespace platform {

namespace {

int64_t realMonotonicMicroseconds() { return monotonicNanosecondsSinceStart() / 1000; }

bool realWallClockSeconds(int64_t& seconds, int& error) {
  time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    error = errno;
    return false;
  }
  seconds = static_cast<int64_t>(now);
  return true;
}

void realSleepSeconds(int32_t seconds) {
  if (seconds <= 0) return;
  struct timespec rest = {seconds, 0};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

const SClockSource g_realSource = {realMonotonicMicroseconds, realWallClockSeconds, realSleepSeconds};
std::atomic<const SClockSource*> g_source{&g_realSource};

}  // namespace

int64_t realWallClockSecond() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec);
}

const SClockSource& clockSource() { return *g_source.load(std::memory_order_acquire); }

const SClockSource& realClockSource() { return g_realSource; }

void setClockSource(const SClockSource* source) {
  g_source.store(source ? source : &g_realSource, std::memory_order_release);
}

}  // namespace platform
