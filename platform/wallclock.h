// The system clock, the monotonic clock and the sleeps that the tick counter and the thread
// starter use, behind one replaceable source so tests can step the clock back without waiting.
#pragma once

#include <cstdint>

namespace platform {

// The real wall clock as whole seconds since 1970 (gettimeofday, microseconds dropped).
// Condition waits measure their deadlines against this clock, so it is never replaced.
// Any thread may call it.
int64_t realWallClockSecond();

// Where the clock readings and sleeps of the tick counter and the thread starter come from.
struct SClockSource {
  // Monotonic microseconds since the process's start instant (the trace log's instant).
  int64_t (*monotonicMicroseconds)();
  // The system clock in whole seconds since 1970 (`time`); false with the errno value on failure.
  bool (*wallClockSeconds)(int64_t& seconds, int& error);
  // Blocks the calling thread for the given whole seconds.
  void (*sleepSeconds)(int32_t seconds);
};

// The source in force: the real one unless a test installed another. Any thread may call it.
const SClockSource& clockSource();

// The real source: CLOCK_MONOTONIC, time(), nanosleep (restarted after signals).
const SClockSource& realClockSource();

// Installs a source (null restores the real one). The source must outlive its use; tests install
// it while no other thread reads the clock through it, and restore the real one at their end.
void setClockSource(const SClockSource* source);

}  // namespace platform
