#include "platform/filesync.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace platform {

namespace {

// TESSALY_BENCH_NO_FLUSH=1, read once: the backup benchmark's figure without flushes.
bool flushesSkipped() {
  static const bool skipped = [] {
    const char* value = getenv("TESSALY_BENCH_NO_FLUSH");
    return value && strcmp(value, "1") == 0;
  }();
  return skipped;
}

}  // namespace

int fullFileSync(int fd) {
  if (flushesSkipped()) return 0;
  int result;
  do {
    result = fsync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

int startWriteBack(int fd) {
  if (flushesSkipped()) return 0;
#if defined(__linux__)
  int result;
  do {
    result = sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  } while (result != 0 && errno == EINTR);
  return result;
#else
  (void)fd;
  return 0;
#endif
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
