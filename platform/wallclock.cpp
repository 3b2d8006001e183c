/*
 * Gathers three plain functions into one constant table; each call asks processTime() anew, so a
 * stepped clock shows at once, while realWallClockSecond goes straight to gettimeofday.
 */
#include "platform/wallclock.h"

#include <sys/time.h>

#include "platform/timesource.h"

namespace platform {

namespace {

int64_t processMonotonicMicroseconds() { return processTime().monotonicMicroseconds(); }

bool processWallClockSeconds(int64_t& seconds, int& error) { return processTime().wallClockSeconds(seconds, error); }

void processSleepSeconds(int32_t seconds) {
  // Widened before multiplying: 3,000,000 seconds make 3,000,000,000 milliseconds, beyond int32_t.
  if (seconds > 0) processTime().sleepMilliseconds(int64_t{seconds} * 1000);
}

const SClockSource g_processView = {processMonotonicMicroseconds, processWallClockSeconds, processSleepSeconds};

}  // namespace

int64_t realWallClockSecond() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<int64_t>(now.tv_sec);
}

const SClockSource& clockSource() { return g_processView; }

}  // namespace platform
