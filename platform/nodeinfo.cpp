#include "platform/nodeinfo.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/fileflags.h"

namespace platform {

int statNodeNoFollow(const char* path, SNodeStatus& status) {
  struct statx info;
  if (statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
    return errno;
  SNodeStatus out;
  out.mode = info.stx_mode;
  out.owner = info.stx_uid;
  out.group = info.stx_gid;
  out.size = static_cast<int64_t>(info.stx_size);
  out.modified = info.stx_mtime.tv_sec;
  out.hasBirthTime = (info.stx_mask & STATX_BTIME) != 0;
  if (out.hasBirthTime) out.born = info.stx_btime.tv_sec;
  out.device = makedev(info.stx_dev_major, info.stx_dev_minor);
  // The flag word comes from the flag code's own reading, so both always agree on the mapping.
  if (int error = readFileFlags(path, out.flags)) return error;
  status = out;
  return 0;
}

int changeModeNoFollow(const char* path, uint32_t mode) {
  if (fchmodat(AT_FDCWD, path, static_cast<mode_t>(mode & 07777), AT_SYMLINK_NOFOLLOW) == 0) return 0;
  const int error = errno;
  if (error == EOPNOTSUPP) {
    // The C library refuses exactly for a link at the path.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) return 0;
  }
  return error;
}

int setBirthTimeNoFollow(const char*, int64_t) { return 0; }

}  // namespace platform
