/*
 * Lists a folder in bounded batches through its descriptor; the DIR keeps the position, so the
 * caller repeats the call until `ended` is set.
 */
#include "filesystem/descriptorwalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

int openFolderNoFollow(int dirFd, const char* name) {
  return openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int readFolderBatch(DIR* dir, size_t limit, std::vector<SFolderEntry>& batch, bool& ended) {
  batch.clear();
  ended = false;
  while (batch.size() < limit) {
    // readdir answers null both at the end and on failure, and only errno tells them apart; a
    // stale value would look like a failure.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      if (errno != 0) return errno;
      ended = true;
      return 0;
    }
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode)   ? DT_DIR
               : S_ISREG(st.st_mode) ? DT_REG
               : S_ISLNK(st.st_mode) ? DT_LNK
                                     : DT_UNKNOWN;
      }
    }
    batch.push_back(SFolderEntry{TString(name), type});
  }
  // A full batch leaves `ended` false: three entries with limit 3 need a second call, which gives
  // an empty batch.
  return 0;
}
