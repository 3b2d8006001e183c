/*
 * Wraps the system's flush calls and builds the safe replacement of a file on them. publishFile
 * runs the whole chain: flush the temporary file, close it, rename it over the target, then flush
 * the folder. The functions report failure through errno, so those that must clean up save it
 * first and put it back afterwards. The flush wrappers share one switch, read from the
 * environment, that turns them into immediate successes.
 */
#include "platform/filesync.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

namespace platform {

namespace {

// TESSALY_BENCH_NO_FLUSH=1, read once: the backup benchmark's figure without flushes.
bool flushesSkipped() {
  // Initialised by the first caller, once even with several threads; a later change of the
  // environment has no effect.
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
    // Offset 0 with length 0 means from the start through to the end of the file.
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
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  close(fd);
  if (result == 0 || error == EINVAL) return 0;
  errno = error;
  return -1;
}

int syncFileSystem(int fd) {
  if (flushesSkipped()) return 0;
#if defined(__linux__)
  int result;
  do {
    result = syncfs(fd);
  } while (result != 0 && errno == EINTR);
  return result;
#else
  (void)fd;
  errno = ENOSYS;
  return -1;
#endif
}

bool fileSystemSyncReportsErrors() {
#if defined(__linux__)
  static const bool reports = [] {
    struct utsname names;
    if (uname(&names) != 0) return false;
    int major = 0, minor = 0;
    if (sscanf(names.release, "%d.%d", &major, &minor) != 2) return false;
    // The release "5.15.0" gives 5 and 15 and passes by its minor number, "6.1.0" passes by its
    // major number, "5.4.0" fails both tests.
    return major > 5 || (major == 5 && minor >= 8);
  }();
  return reports;
#else
  return false;
#endif
}

int openFileSystemAnchor(const char* path, long long& device) {
  std::string folder = path && *path ? path : "/";
  for (;;) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      struct stat facts;
      if (fstat(fd, &facts) == 0) {
        device = static_cast<long long>(facts.st_dev);
        return fd;
      }
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    // Only a missing folder sends the search one level up; another error, such as a refused
    // permission, ends it. Stopping at "/" keeps the loop finite.
    if (errno != ENOENT || folder == "/") return -1;
    const size_t slash = folder.find_last_of('/');
    // "/a/b/c" is tried as "/a/b", then "/a"; there the slash is at 0 and the next try is "/".
    folder = slash == 0 || slash == std::string::npos ? std::string("/") : folder.substr(0, slash);
  }
}

long long itemDevice(const char* path) {
  struct stat facts;
  if (lstat(path, &facts) != 0) return -1;
  return static_cast<long long>(facts.st_dev);
}

bool writeWhole(int fd, const void* bytes, size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t done = write(fd, next, size);
    if (done < 0 && errno == EINTR) continue;
    // A write that takes nothing ends the loop as a failure; repeating it could spin forever.
    if (done <= 0) return false;
    next += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

EPublishStep publishFile(int fd, bool written, const std::string& temporary, const std::string& path) {
  EPublishStep failed = written ? EPublishStep::done : EPublishStep::write;
  // Taken before any other call, since with `written` false errno still holds the reason the
  // caller's writing failed.
  int error = errno;
  if (failed == EPublishStep::done && fullFileSync(fd) != 0) {
    failed = EPublishStep::flushFile;
    error = errno;
  }
  // The close runs whatever happened before, but its error counts only when no earlier step
  // failed, so the first failure is the one reported.
  if (close(fd) != 0 && failed == EPublishStep::done) {
    failed = EPublishStep::closeFile;
    error = errno;
  }
  if (failed == EPublishStep::done && rename(temporary.c_str(), path.c_str()) != 0) {
    failed = EPublishStep::rename;
    error = errno;
  }
  if (failed != EPublishStep::done) {
    unlink(temporary.c_str());
    errno = error;
    return failed;
  }
  const size_t slash = path.rfind('/');
  // "/x/a" gives "/x", "/a" gives "/", and a bare "a" gives the current folder.
  const std::string folder = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
  if (syncFolder(folder.c_str()) != 0) return EPublishStep::flushFolder;
  return EPublishStep::done;
}

}  // namespace platform
