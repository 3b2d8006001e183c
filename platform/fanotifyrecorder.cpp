#include "platform/fanotifyrecorder.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>


#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/volumes.h"

namespace platform {

namespace {

constexpr uint64_t kWatchedChanges = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY |
                                     FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_ONDIR;

std::string systemFailure(const std::string& what, int error) {
  char buffer[256];
  return what + " (" + strerror_r(error, buffer, sizeof buffer) + " (error " + std::to_string(error) + "))";
}

// Whether the mount table shows the root of the file system on `device` mounted at `path`.
bool isFileSystemRootMount(const std::string& path, dev_t device) {
  std::vector<SMountEntry> entries;
  if (readMountTable(entries) != 0) return false;
  for (const SMountEntry& entry : entries)
    if (entry.major == major(device) && entry.minor == minor(device) && entry.root == "/" &&
        entry.mountPoint == path)
      return true;
  return false;
}

std::string canonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return std::string();
  return resolved;
}

std::string joinPath(const std::string& folder, const std::string& name) {
  if (name.empty() || name == ".") return folder;
  return folder == "/" ? "/" + name : folder + "/" + name;
}

bool isInside(const std::string& path, const std::string& folder) {
  return !folder.empty() &&
         (path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                             (folder == "/" || path[folder.size()] == '/')));
}

}  // namespace

CFanotifyRecorder::CFanotifyRecorder() = default;

CFanotifyRecorder::~CFanotifyRecorder() { close(); }

bool CFanotifyRecorder::open(const std::string& mountPoint, const std::string& journalFolder,
                             std::string& error) {
  close();
  std::string root = canonicalPath(mountPoint);
  struct stat st;
  if (root.empty() || stat(root.c_str(), &st) != 0) {
    error = systemFailure("cannot find volume " + mountPoint, errno);
    return false;
  }
  if (!isFileSystemRootMount(root, st.st_dev)) {
    error = mountPoint + " is not the root of a mounted file system";
    return false;
  }
  struct statfs fs;
  if (statfs(root.c_str(), &fs) != 0) {
    error = systemFailure("cannot stat volume " + root, errno);
    return false;
  }
  uint64_t identity = (static_cast<uint64_t>(static_cast<uint32_t>(fs.f_fsid.__val[1])) << 32) |
                      static_cast<uint32_t>(fs.f_fsid.__val[0]);

  // An unlimited queue: on a busy volume the default one overflows between two reads, and every
  // overflow costs the next backup a full scan.
  int group = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME | FAN_UNLIMITED_QUEUE,
                            O_RDONLY | O_CLOEXEC | O_LARGEFILE);
  if (group < 0) {
    error = systemFailure("cannot create file-system notification group", errno);
    return false;
  }
  // Mark first, then begin the journal session: whatever changed before the gap record is covered by it.
  if (fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kWatchedChanges, AT_FDCWD, root.c_str()) != 0) {
    error = systemFailure("cannot watch volume " + root, errno);
    ::close(group);
    return false;
  }
  // The kernel refuses path-only descriptors as the base of handle lookups.
  int mountFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (mountFd < 0) {
    error = systemFailure("cannot open volume " + root, errno);
    ::close(group);
    return false;
  }
  int64_t device = journalDeviceNumber(st.st_dev);
  if (!m_writer.open(journalFolder, device, identity, static_cast<uint64_t>(currentMicroseconds()), error)) {
    ::close(mountFd);
    ::close(group);
    return false;
  }
  // The journal folder and the helper daemon's logs, where they lie on this volume: writing them is
  // the recorder's own work, never a change of anyone's files.
  m_ignored.clear();
  const std::string ignored[] = {journalFolder, resolveFixedPath("/var/log/wardend.log"),
                                 resolveFixedPath("/var/log/wardenderror.log")};
  for (const std::string& path : ignored) {
    // A log may not exist yet: its folder says where it lies.
    std::string placed = canonicalPath(path);
    std::string resolved = placed;
    const size_t slash = path.find_last_of('/');
    if (placed.empty() && slash != std::string::npos && slash > 0) {
      placed = canonicalPath(path.substr(0, slash));
      if (!placed.empty()) resolved = joinPath(placed, path.substr(slash + 1));
    }
    struct stat where;
    if (placed.empty() || stat(placed.c_str(), &where) != 0 || where.st_dev != st.st_dev || !isInside(resolved, root))
      continue;
    m_ignored.push_back(root == "/" ? resolved
                                    : (resolved.size() == root.size() ? "/" : resolved.substr(root.size())));
  }

  m_fanotify = group;
  m_mountFd = mountFd;
  m_mountPoint = root;
  m_device = device;
  m_lastSync = monotonicNanoseconds();
  m_pending.clear();
  m_pendingIndex.clear();
  m_overflow = false;
  return true;
}

bool CFanotifyRecorder::resolveFolder(const void* handle, std::string& relative, bool& vanished) {
  vanished = false;
  int fd = open_by_handle_at(m_mountFd, static_cast<struct file_handle*>(const_cast<void*>(handle)),
                             O_PATH | O_CLOEXEC);
  if (fd < 0) {
    // A folder that is gone: its removal is recorded in the folder above it.
    vanished = errno == ESTALE || errno == ENOENT;
    return vanished;
  }
  struct stat st;
  char target[PATH_MAX + 1];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = -1;
  if (fstat(fd, &st) == 0) {
    if (st.st_nlink == 0) vanished = true;
    else n = readlink(link.c_str(), target, PATH_MAX);
  }
  ::close(fd);
  if (vanished) return true;
  if (n <= 0) return false;
  std::string path(target, static_cast<size_t>(n));
  if (!isInside(path, m_mountPoint)) return false;  // not reachable from the root: treated as lost
  relative = m_mountPoint == "/" ? path : (path.size() == m_mountPoint.size() ? "/" : path.substr(m_mountPoint.size()));
  return true;
}

void CFanotifyRecorder::noteEvent(uint64_t mask, const std::string& folder, const char* name, int folderFd) {
  uint32_t flags = 0;
  if (mask & FAN_CREATE) flags |= kEventItemCreated;
  if (mask & FAN_DELETE) flags |= kEventItemRemoved;
  if (mask & (FAN_MOVED_FROM | FAN_MOVED_TO)) flags |= kEventItemRenamed;
  if (mask & (FAN_MODIFY | FAN_CLOSE_WRITE)) flags |= kEventItemModified;
  if (mask & FAN_ATTRIB) flags |= kEventItemInodeMetaMod;
  std::string path = joinPath(folder, name ? name : "");
  for (const std::string& ignoredPath : m_ignored)
    if (isInside(path, ignoredPath)) return;
  if (mask & FAN_ONDIR) {
    flags |= kEventItemIsDir;
  } else {
    struct stat st;
    bool isLink = folderFd >= 0 && name && *name &&
                  fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    flags |= isLink ? kEventItemIsSymlink : kEventItemIsFile;
  }
  auto found = m_pendingIndex.find(path);
  if (found != m_pendingIndex.end()) {
    m_pending[found->second].second |= flags;
  } else {
    m_pendingIndex.emplace(path, m_pending.size());
    m_pending.emplace_back(path, flags);
  }
}

bool CFanotifyRecorder::processEvents(int timeoutMs, std::string& error) {
  if (m_fanotify < 0) {
    error = "the recorder is not open";
    return false;
  }
  pollfd wait = {m_fanotify, POLLIN, 0};
  int ready = poll(&wait, 1, timeoutMs);
  if (ready < 0 && errno != EINTR) {
    error = systemFailure("cannot wait for file-system notifications", errno);
    return false;
  }

  char buffer[65536];
  for (;;) {
    ssize_t n = read(m_fanotify, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) break;
      error = systemFailure("cannot read file-system notifications", errno);
      return false;
    }
    if (n == 0) break;
    // Events follow each other without padding, so each is copied out before its fields are read.
    for (size_t offset = 0; offset + sizeof(struct fanotify_event_metadata) <= static_cast<size_t>(n);) {
      struct fanotify_event_metadata metadata;
      memcpy(&metadata, buffer + offset, sizeof metadata);
      const struct fanotify_event_metadata* event = &metadata;
      if (event->event_len < sizeof metadata || offset + event->event_len > static_cast<size_t>(n)) break;
      const char* begin = buffer + offset;
      offset += event->event_len;
      if (event->fd >= 0) ::close(event->fd);
      if (event->vers != FANOTIFY_METADATA_VERSION || (event->mask & FAN_Q_OVERFLOW)) {
        m_overflow = true;
        continue;
      }
      // The information records: the changed item's folder handle and its name.
      const char* info = begin + event->metadata_len;
      const char* end = begin + event->event_len;
      bool handled = false;
      while (info + sizeof(struct fanotify_event_info_header) <= end) {
        struct fanotify_event_info_header header;
        memcpy(&header, info, sizeof header);
        if (header.len < sizeof header || info + header.len > end) break;
        if (header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header.info_type == FAN_EVENT_INFO_TYPE_DFID) {
          const char* handle = info + sizeof(struct fanotify_event_info_fid);
          struct file_handle fileHandle;
          if (handle + sizeof fileHandle > info + header.len) break;
          memcpy(&fileHandle, handle, sizeof fileHandle);
          const char* name = handle + sizeof(struct file_handle) + fileHandle.handle_bytes;
          if (name > info + header.len) break;
          bool hasName = header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME && name < info + header.len &&
                         memchr(name, '\0', static_cast<size_t>(info + header.len - name)) != nullptr;
          // An aligned copy of the handle for the kernel calls.
          alignas(struct file_handle) char aligned[sizeof(struct file_handle) + MAX_HANDLE_SZ];
          if (fileHandle.handle_bytes > MAX_HANDLE_SZ) break;
          memcpy(aligned, handle, sizeof(struct file_handle) + fileHandle.handle_bytes);
          std::string folder;
          bool vanished = false;
          if (!resolveFolder(aligned, folder, vanished)) {
            m_overflow = true;  // a change we cannot place: readers must scan
          } else if (!vanished) {
            int folderFd = open_by_handle_at(m_mountFd, reinterpret_cast<struct file_handle*>(aligned),
                                             O_PATH | O_CLOEXEC);
            noteEvent(event->mask, folder, hasName ? name : nullptr, folderFd);
            if (folderFd >= 0) ::close(folderFd);
          }
          handled = true;
          break;
        }
        info += header.len;
      }
      if (!handled) m_overflow = true;
    }
  }

  uint64_t id = 0;
  if (m_overflow) {
    if (!m_writer.append(kEventMustScanSubDirs | kEventKernelDropped, "/", id, error)) return false;
    m_overflow = false;
  }
  for (const auto& change : m_pending) {
    if (change.first.size() > kEventJournalMaxPath) {
      // Too long to store: the deepest folder above it that fits stands for everything below it, marked
      // as lost detail so that no inclusion rule drops it.
      size_t cut = change.first.rfind('/', kEventJournalMaxPath);
      std::string folder = cut == 0 || cut == std::string::npos ? "/" : change.first.substr(0, cut);
      if (!m_writer.append(kEventMustScanSubDirs | kEventKernelDropped | kEventItemIsDir, folder, id, error))
        return false;
      continue;
    }
    if (!m_writer.append(change.second, change.first, id, error)) return false;
  }
  if (id != 0) m_unsynced = true;
  m_pending.clear();
  m_pendingIndex.clear();
  // Written at once for readers; on the disk at most a second later (a crash loses no more, and the next
  // session's gap record covers what it loses).
  int64_t now = monotonicNanoseconds();
  bool sync = m_unsynced && now - m_lastSync >= 1000000000;
  if (!m_writer.flush(sync, error)) return false;
  if (sync) {
    m_lastSync = now;
    m_unsynced = false;
  }
  return true;
}

void CFanotifyRecorder::close() {
  m_writer.close();
  if (m_mountFd >= 0) ::close(m_mountFd);
  if (m_fanotify >= 0) ::close(m_fanotify);
  m_mountFd = -1;
  m_fanotify = -1;
  m_pending.clear();
  m_pendingIndex.clear();
}

}  // namespace platform
