/*
 * Asks the kernel by ioctl for a socket's send queue, touching the caller's variable only on
 * success.
 */
#include "platform/socketqueue.h"

#include <errno.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace platform {

int unsentSocketBytes(int descriptor, int& bytes) {
  int value = 0;
  if (ioctl(descriptor, SIOCOUTQ, &value) != 0) return errno;
  bytes = value;
  return 0;
}

}  // namespace platform
