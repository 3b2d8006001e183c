// How much a socket still has to send.
#pragma once

namespace platform {

// Puts into `bytes` the number of bytes in the kernel's send queue of the socket `descriptor` (sent
// or not, but not yet acknowledged by the peer). Returns 0, or the system error number (and leaves
// `bytes` alone). Any thread may call it.
int unsentSocketBytes(int descriptor, int& bytes);

}  // namespace platform
