/*
 * Asks the kernel for the thread's id once and keeps it per thread, saving later system calls.
 */
#include "platform/threadid.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

int32_t currentThreadId() {
  static thread_local int32_t id = static_cast<int32_t>(syscall(SYS_gettid));
  return id;
}

}  // namespace platform
