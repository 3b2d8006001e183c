#include "platform/filesync.h"

#include <errno.h>
#include <unistd.h>

namespace platform {

int fullFileSync(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace platform
