#include "platform/fileflags.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kMappedInodeFlags = FS_IMMUTABLE_FL | FS_APPEND_FL | FS_NODUMP_FL;

int inodeFlagsFor(uint32_t bsd) {
  int inode = 0;
  if (bsd & (UF_IMMUTABLE | SF_IMMUTABLE)) inode |= FS_IMMUTABLE_FL;
  if (bsd & (UF_APPEND | SF_APPEND)) inode |= FS_APPEND_FL;
  if (bsd & UF_NODUMP) inode |= FS_NODUMP_FL;
  return inode;
}

int statxAt(int dirFd, const char* name, struct statx& info) {
  int how = AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT;
  if (!name || !*name) {
    name = "";
    how |= AT_EMPTY_PATH;
  }
  if (statx(dirFd, name, how, STATX_TYPE, &info) != 0) return errno;
  return 0;
}

}  // namespace

int readFileFlagsAt(int dirFd, const char* name, uint32_t& flags) {
  struct statx info;
  if (int e = statxAt(dirFd, name, info)) return e;
  uint32_t bsd = 0;
  const uint64_t a = info.stx_attributes & info.stx_attributes_mask;
  if (a & STATX_ATTR_IMMUTABLE) bsd |= UF_IMMUTABLE;
  if (a & STATX_ATTR_APPEND) bsd |= UF_APPEND;
  if (a & STATX_ATTR_NODUMP) bsd |= UF_NODUMP;
  if (a & STATX_ATTR_COMPRESSED) bsd |= UF_COMPRESSED;
  flags = bsd;
  return 0;
}

int setFileFlagsAt(int dirFd, const char* name, uint32_t flags) {
  struct statx info;
  if (int e = statxAt(dirFd, name, info)) return e;
  const int wanted = inodeFlagsFor(flags);
  const uint64_t a = info.stx_attributes & info.stx_attributes_mask;
  int current = 0;
  if (a & STATX_ATTR_IMMUTABLE) current |= FS_IMMUTABLE_FL;
  if (a & STATX_ATTR_APPEND) current |= FS_APPEND_FL;
  if (a & STATX_ATTR_NODUMP) current |= FS_NODUMP_FL;
  // statx reports only what the file system supports; an unsupported bit that is not asked for needs
  // no write either.
  if (current == wanted) return 0;
  if (!S_ISREG(info.stx_mode) && !S_ISDIR(info.stx_mode)) return EOPNOTSUPP;

  int fd;
  if (!name || !*name) {
    // The descriptor names the item itself.
    if (dirFd == AT_FDCWD) return EINVAL;
    fd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  } else {
    fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  }
  if (fd < 0) return errno;
  int result = 0;
  int inode = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &inode) != 0) {
    result = errno;
  } else {
    int next = (inode & ~kMappedInodeFlags) | wanted;
    const int locks = FS_IMMUTABLE_FL | FS_APPEND_FL;
    if (next != inode && (inode & locks) && ((next ^ inode) & ~locks)) {
      // The kernel changes no other flag of a locked item while the lock stays: unlock it first.
      int unlocked = inode & ~locks;
      if (ioctl(fd, FS_IOC_SETFLAGS, &unlocked) != 0) result = errno;
    }
    if (result == 0 && next != inode && ioctl(fd, FS_IOC_SETFLAGS, &next) != 0) {
      result = errno;
      ioctl(fd, FS_IOC_SETFLAGS, &inode);  // put the item back as it was
    }
  }
  close(fd);
  return result;
}

}  // namespace platform
