// The clock readings and sleeps of the tick counter and the thread starter, in the form those callers
// take them: a view of the process's time source (platform/timesource.h), through which tests step the
// clocks without waiting.
#pragma once

#include <cstdint>

namespace platform {

// The real wall clock as whole seconds since 1970 (gettimeofday, microseconds dropped).
// Condition waits measure their deadlines against this clock, so it is never replaced.
// Any thread may call it.
int64_t realWallClockSecond();

// Clock readings and sleeps, each passed on to processTime() at the moment of the call.
struct SClockSource {
  // Monotonic microseconds since the process's start instant (the trace log's instant).
  int64_t (*monotonicMicroseconds)();
  // The system clock in whole seconds since 1970 (`time`); false with the errno value on failure.
  bool (*wallClockSeconds)(int64_t& seconds, int& error);
  // Blocks the calling thread for the given whole seconds.
  void (*sleepSeconds)(int32_t seconds);
};

// The view of processTime(). Any thread may call it.
const SClockSource& clockSource();

}  // namespace platform
