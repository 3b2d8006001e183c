// The monotonic clock shared by the trace log and the tick counter.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of the monotonic clock since an instant fixed at the first call of either function
// in this process (recorded once, thread-safe). Never goes back. Any thread may call it.
int64_t monotonicNanosecondsSinceStart();

// Nanoseconds of the raw monotonic clock (not relative to the start instant).
int64_t monotonicNanoseconds();

}  // namespace platform
