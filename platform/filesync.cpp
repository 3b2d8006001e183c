#include "platform/filesync.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

int fullFileSync(int fd) {
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

int syncFolder(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = fullFileSync(fd);
  const int error = errno;
  close(fd);
  if (result == 0 || error == EINVAL) return 0;
  errno = error;
  return -1;
}

}  // namespace platform
