// The identity of the calling thread, as handle tables and trace lines record it.
#pragma once

#include <cstdint>

namespace platform {

// A 32-bit number that names the calling thread while it lives (the kernel's thread id).
// Never -1, which callers use for "every thread". Any thread may call it.
int32_t currentThreadId();

}  // namespace platform
