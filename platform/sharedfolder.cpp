#include "platform/sharedfolder.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/paths.h"

namespace platform {

namespace {

// Makes `path` with `mode` unless it exists; the folders above it that are missing get 0755.
int makeFolder(const std::string& path, mode_t mode, std::string& reason) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return 0;
    reason = path + " is not a folder";
    return ENOTDIR;
  }
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    const int error = makeFolder(path.substr(0, slash), 0755, reason);
    if (error != 0) return error;
  }
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    reason = "cannot create folder " + path + ": " + strerror(error);
    return error;
  }
  // chmod, not mkdir's mode: the creation mask would take the bits others need.
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = path + " is not a folder";
    return ENOTDIR;
  }
  if (chmod(path.c_str(), mode) != 0) {
    const int error = errno;
    reason = "cannot set the mode of folder " + path + ": " + strerror(error);
    return error;
  }
  return 0;
}

}  // namespace

int makeSharedFolders(std::string& reason) {
  for (const char* fixed : {"/Users/Shared", "/Users/Shared/tessaly"}) {
    const int error = makeFolder(resolveFixedPath(fixed), 01777, reason);
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace platform
