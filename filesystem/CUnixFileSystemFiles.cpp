// File handles, folder handles and single nodes.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/descriptorwalk.h"
#include "filesystem/unixstatus.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"
#include "platform/filesync.h"
#include "platform/threadid.h"

namespace {

// Reads until `size` bytes are there or the file ends; answers the bytes read, or -1 with errno.
// The buffer grows with the data, so a huge request on a short file costs only what is read.
ssize_t readUpTo(int fd, int32_t size, TString& data, bool& endOfFile) {
  // Cleared before any early exit, so a zero-byte request answers 0 with `endOfFile` false.
  endOfFile = false;
  // A buffer only this string holds keeps its memory for the new content, so a caller that reads
  // block after block into the same string reads into memory already in place; a shared buffer is
  // left to its other holders.
  if (data.referenceCount() == 1) {
    data.finishWrite(0);
  } else {
    data.setString(nullptr, 0);
  }
  if (size == 0) return 0;
  // The first buffer is at most 1 MiB, whatever the caller asks for; the loop enlarges it only
  // once it is full.
  int32_t room = size < (1 << 20) ? size : (1 << 20);
  char* buffer = data.prepareWrite(room);
  int32_t filled = 0;
  while (filled < size) {
    if (filled == room) {
      // Doubles the room but stops at `size`; comparing `size - room` keeps `room * 2` from
      // overflowing. For a 5 MiB request the room goes 1, 2, 4 and then 5 MiB, because 5 - 4 is
      // less than 4.
      room = size - room < room ? size : room * 2;
      data.finishWrite(filled);  // the bytes so far are the string's content while it grows
      buffer = data.prepareWrite(room);
    }
    ssize_t got = read(fd, buffer + filled, static_cast<size_t>(room - filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      // errno is kept across `finishWrite`, since the callers build their message from it. The
      // bytes read before the failure stay in `data`, and the file position has already moved past
      // them.
      int error = errno;
      data.finishWrite(filled);
      errno = error;
      return -1;
    }
    // Only a read of 0 bytes marks the end; a short read just goes round again. When exactly
    // `size` bytes were left, the loop stops without seeing the end, and the next call reports it
    // with no data.
    if (got == 0) {
      endOfFile = true;
      break;
    }
    filled += static_cast<int32_t>(got);
  }
  data.finishWrite(filled);
  return filled;
}

// Writes every byte; answers 0, or the errno of the call that failed (EIO for a write that took none).
int writeAll(int fd, const char* bytes, size_t length) {
  // errno starts at 0 so that a failure which set none can be told from a failed call and becomes
  // EIO.
  errno = 0;
  if (platform::writeWhole(fd, bytes, length)) return 0;
  return errno != 0 ? errno : EIO;
}

// Sign-extends the low 32 bits of the device number, the form every device number of this layer has.
int64_t deviceNumber(dev_t device) { return static_cast<int32_t>(static_cast<uint32_t>(device)); }

// Finds an open folder's handle for listing; a failure says why, prefixed for a listing.
bool provideListedFolder(CHandleStorage<SUnixFolderHandle>& folders, int32_t handle, SUnixFolderHandle& folder,
                         EErrorCode& status) {
  const EHandleLookup found = folders.provideHandle(handle, folder, status);
  if (found == handle_found) return true;
  status.addPrefix(found == handle_missing ? "cannot find folder handler, " : "cannot list folder: ");
  return false;
}

}  // namespace

// Opens the file for reading or for writing, never both, and registers the descriptor under a new
// handle. `handle` stays -1 unless the whole operation succeeds.
void CUnixFileSystem::openFile(const TString& path, bool read, bool overwrite, bool resume, bool, int64_t offset,
                               int32_t& handle, EErrorCode& status) {
  handle = -1;
  TString local;
  if (!beginOperation(path, "cannot open file, ", local, status)) return;
  logMessage(kTraceCall, "openFile: %s read=%i overwrite=%i", local.c_str(), read, overwrite);

  // A link as the last path component makes the open fail instead of being followed, and the
  // descriptor is not inherited by programs this process starts.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  if (read) {
    flags |= O_RDONLY;
  } else {
    flags |= O_WRONLY | O_CREAT;
    // Overwriting empties an existing file and wins over `resume`; resuming keeps its content;
    // with neither, an existing file makes the open fail with EEXIST. In all three cases a missing
    // file is created.
    if (overwrite) {
      flags |= O_TRUNC;
    } else if (!resume) {
      flags |= O_EXCL;
    }
  }

  int fd = -1;
  // The mode counts only when the open creates the file, and the process umask can still take bits
  // away.
  const mode_t mode = newItemsPrivate() ? 0600 : 0644;
  // The step reports twice: the status carries the message, and the returned errno (0 for success)
  // tells `liftFlagsAndRun` what went wrong.
  const TStep open = [&](EErrorCode& s) -> int {
    fd = ::open(local.c_str(), flags, mode);
    int error = errno;
    // Limited to overwriting, where the old content would be lost anyway. Removing a name needs
    // rights on the folder, not on the file, so this can work where the open was refused; the
    // replacement is a new file with the mode chosen above.
    if (fd < 0 && !read && overwrite && error == EACCES) {
      // A file we may not open is replaced.
      unlink(local.c_str());
      // The result of `unlink` needs no check: if the old file is still there, this open fails
      // again and its errno is the one reported.
      fd = ::open(local.c_str(), flags, mode);
      error = errno;
    }
    if (fd < 0) {
      setErrnoStatus(s, error, "cannot open file %s", local.c_str());
      return error;
    }
    // An offset of -1 leaves the position at the start. Resuming does not move to the end by
    // itself, so the caller passes the offset where writing goes on.
    if (offset != -1) {
      off_t reached = lseek(fd, offset, SEEK_SET);
      if (reached != offset) {
        error = reached < 0 ? errno : EIO;
        // The descriptor is given up before the step fails, because the step may be run again and
        // would then overwrite `fd` and leak it.
        close(fd);
        fd = -1;
        setErrnoStatusBadf(s, error, "cannot open file (seek file)");
        return error;
      }
    }
    s.clear();
    return 0;
  };
  reconnectLoop([&](EErrorCode& s) { liftFlagsAndRun(local, false, open, s); }, status);
  if (status.isFailure()) return;
  handle = m_files.addHandle(fd, platform::currentThreadId());
  status.clear();
}

void CUnixFileSystem::closeFile(const int32_t& handle, bool sync, EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "closeFile: %i", handle);
  int fd = -1;
  if (!lookUpHandle(m_files, handle, fd, "cannot close file", status)) return;
  if (sync && platform::fullFileSync(fd) != 0) {
    // The handle stays open and usable.
    // The kept text names the macOS flush to the device; here it is fsync (platform/filesync.h).
    setErrnoStatus(status, errno, "cannot perform F_FULLFSYNC");
    return;
  }
  // A file written and closed without a flush is flushed later (a transaction flushes its files
  // together before it commits): its write-back starts now, so that flush finds little to wait for.
  if (!sync) {
    // The access mode is a small number, not a set of bits: O_RDONLY is 0, so it has to be masked
    // out and compared. A failed `fcntl` is ruled out first, as -1 under the mask would look like
    // a writable file.
    const int mode = fcntl(fd, F_GETFL);
    if (mode != -1 && (mode & O_ACCMODE) != O_RDONLY) platform::startWriteBack(fd);
  }
  if (close(fd) == 0) {
    m_files.removeHandle(handle, status);
    if (status.isFailure()) {
      status.addPrefix("cannot close file");
      return;
    }
    status.clear();
    return;
  }
  // The handle is dropped even when `close` fails: Linux has usually released the descriptor by
  // then, and its number may soon belong to another file. The close error is reported, not the
  // outcome of the removal.
  const int error = errno;
  EErrorCode ignored;
  m_files.removeHandle(handle, ignored);
  setErrnoStatusBadf(status, error, "cannot close file");
}

void CUnixFileSystem::flushFolder(const TString& path, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot flush folder, ", local, status)) return;
  logMessage(kTraceCall, "flushFolder: %s", local.c_str());
  bool unsupported = false;
  reconnectLoop(
      [&](EErrorCode& s) {
        const int fd = ::open(local.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
          setErrnoStatus(s, errno, "cannot flush folder %s", local.c_str());
          return;
        }
        const int result = platform::fullFileSync(fd);
        // errno is taken before `close`, which may change it.
        const int error = errno;
        close(fd);
        if (result == 0) {
          s.clear();
        } else if (error == EINVAL || error == ENOTSUP) {
          // The volume keeps no folder flush; the renames are as durable as it makes them.
          s.clear();
          unsupported = true;
        } else {
          setErrnoStatus(s, error, "cannot flush folder %s", local.c_str());
        }
      },
      status);
  // The loop saw a cleared status for an unsupported flush, so it had no failure to act on; the
  // note is put into the status only afterwards.
  if (status.isFailure() || !unsupported) return;
  status.m_level = EErrorCode::levelNote;
  status.m_message = TString("folder flushes are not supported on the volume of %s", local.c_str());
  // `exchange` answers the previous value, so the message goes out at most once per object, even
  // with several threads, while the status carries the note every time.
  if (!m_folderFlushWarned.exchange(true) && m_pFeedback)
    m_pFeedback->messagef(kLevelDetail, "%s", status.m_message.c_str());
}

void CUnixFileSystem::seekFile(const int32_t& handle, int64_t position, EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "seekFile: %i seek=%lli", handle, static_cast<long long>(position));
  int fd = -1;
  if (!lookUpHandle(m_files, handle, fd, "cannot seek file", status)) return;
  off_t reached = lseek(fd, position, SEEK_SET);
  // The sign is tested first because a requested position of -1 would equal the -1 that `lseek`
  // returns on failure. A wrong but valid position sets no errno, hence EIO.
  if (reached < 0 || reached != position) {
    setErrnoStatusBadf(status, reached < 0 ? errno : EIO, "cannot seek file");
    return;
  }
  status.clear();
}

// Reads on from the handle's current position, so successive calls walk through the file. A
// successful call returns fewer than `size` bytes only at the end of the file.
void CUnixFileSystem::readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile,
                               EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "readFile: %i size=%i", handle, size);
  int fd = -1;
  if (!lookUpHandle(m_files, handle, fd, "cannot read file", status)) return;
  if (size < 0) {
    // A client of the helper daemon may send any number; nothing is read for a negative one.
    status.setFailuref("cannot read file, invalid size %i", size);
    return;
  }
  if (readUpTo(fd, size, data, endOfFile) < 0) {
    setErrnoStatusBadf(status, errno, "cannot read file");
    return;
  }
  status.clear();
}

void CUnixFileSystem::writeFile(const int32_t& handle, const TString& data, EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "writeFile: %i", handle);
  int fd = -1;
  if (!lookUpHandle(m_files, handle, fd, "cannot write file", status)) return;
  if (int error = writeAll(fd, data.data(), static_cast<size_t>(data.length()))) {
    setErrnoStatusBadf(status, error, "cannot write file");
    return;
  }
  status.clear();
}

// Moves one block from the current position of `source` to that of `target`; the caller repeats
// the call until `finished` is true. After a failure `finished` keeps its old value.
void CUnixFileSystem::copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                               EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "copyFile: %i to %i buf_size = %i", source, target, blockSize);
  int from = -1, to = -1;
  if (!lookUpHandle(m_files, source, from, "cannot copy file", status)) return;
  if (!lookUpHandle(m_files, target, to, "cannot copy file", status)) return;
  if (blockSize < 0) {
    status.setFailuref("cannot copy file, invalid block size %i", blockSize);
    return;
  }
  TString buffer;
  bool ended = false;
  if (readUpTo(from, blockSize, buffer, ended) < 0) {
    setErrnoStatus(status, errno, "cannot read file");
    return;
  }
  if (int error = writeAll(to, buffer.data(), static_cast<size_t>(buffer.length()))) {
    setErrnoStatus(status, error, "cannot write file");
    return;
  }
  // A block size of 0 counts as finished, since it moves nothing and would keep the caller
  // looping. An 8 MiB file copied in 4 MiB blocks takes three calls: the third reads nothing and
  // meets the end.
  finished = ended || blockSize == 0;
  status.clear();
}

void CUnixFileSystem::truncateFile(const TString& path, int64_t size, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot truncate file, ", local, status)) return;
  logMessage(kTraceCall, "truncateFile: %s seek=%lli", local.c_str(), static_cast<long long>(size));
  // Without O_CREAT a missing file is an error, and O_NONBLOCK keeps the open from waiting on a
  // pipe that has no reader. A `size` beyond the end extends the file with zeros.
  const TStep truncate = [&](EErrorCode& s) -> int {
    // Through a descriptor opened without following a final link.
    int fd = ::open(local.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    int result = fd < 0 ? -1 : ftruncate(fd, size);
    int error = errno;
    if (fd >= 0) close(fd);
    if (result != 0) {
      setErrnoStatusBadf(s, error, "cannot truncate file %s:", local.c_str());
      return error;
    }
    s.clear();
    return 0;
  };
  reconnectLoop([&](EErrorCode& s) { liftFlagsAndRun(local, false, truncate, s); }, status);
}

void CUnixFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot open folder, ", local, status)) return;
  if (local.isEmpty()) local = "/";
  logMessage(kTraceCall, "openFolder: %s", local.c_str());
  DIR* dir = nullptr;
  reconnectLoop(
      [&](EErrorCode& s) {
        int fd = openFolderNoFollow(AT_FDCWD, local.c_str());
        // On success the stream owns the descriptor and `closedir` closes it; if `fdopendir`
        // fails, it is still ours to close below.
        dir = fd < 0 ? nullptr : fdopendir(fd);
        if (!dir) {
          int error = errno;
          if (fd >= 0) close(fd);
          setErrnoStatus(s, error, "cannot list dir %s", local.c_str());
          return;
        }
        s.clear();
      },
      status);
  if (status.isFailure()) return;
  SUnixFolderHandle folder;
  folder.dir = dir;
  folder.path = path;
  // The list is shared by pointer because each lookup fills a separate `SUnixFolderHandle`: what
  // `listFolder` adds through its copy must be visible to `leftOutOfListing` through another.
  folder.leftOut = std::make_shared<std::vector<TString>>();
  handle = m_folders.addHandle(folder, platform::currentThreadId());
  status.clear();
}

// Returns one batch per call; the open stream remembers the place, so the next call goes on from
// there.
void CUnixFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                                 EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "listFolder: %i requestSize = %i", handle, requestSize);
  names.removeAll();
  SUnixFolderHandle folder;
  if (!provideListedFolder(m_folders, handle, folder, status)) return;
  // A request for 0 entries answers finished and a negative one answers not finished; neither
  // reads from the stream.
  if (requestSize == 0) {
    finished = true;
    status.clear();
    return;
  }
  if (requestSize < 0) {
    finished = false;
    status.clear();
    return;
  }

  bool sawMountMarker = false;
  int32_t counted = 0;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and only errno tells them apart. It
    // is reset on every pass because a call later in the loop may have left a value behind.
    errno = 0;
    struct dirent* entry = readdir(folder.dir);
    if (!entry) {
      if (errno != 0) {
        setErrnoStatusBadf(status, errno, "cannot list dir");
        return;
      }
      // Judged only at the end of the folder: a marker next to other listed names is an ordinary
      // listing.
      if (sawMountMarker && names.count() == 1) {
        status.setFailuref("Volume %s is being mount, .autodiskmounted item is present. Retry in few seconds.",
                           folder.path.c_str());
        return;
      }
      finished = true;
      status.clear();
      return;
    }
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "._") == 0) continue;
    if (strcmp(name, ".autodiskmounted") == 0) sawMountMarker = true;

    unsigned char type = entry->d_type;
    // Some file systems do not give the type with the entry, so the node itself is asked, relative
    // to the open folder and without following links.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(folder.dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that vanished after `readdir` is no failure: its type stays unknown, so it is
        // neither listed nor recorded as left out.
        if (errno != ENOENT && errno != ENOTDIR) {
          setErrnoStatus(status, errno, "cannot stat file(listdir) %s", appendPath(folder.path, name).c_str());
          return;
        }
      } else if (S_ISDIR(st.st_mode)) {
        type = DT_DIR;
      } else if (S_ISREG(st.st_mode)) {
        type = DT_REG;
      } else if (S_ISLNK(st.st_mode)) {
        type = DT_LNK;
      } else {
        type = DT_FIFO;  // any entry that is not a node
      }
    }
    if (type == DT_DIR || type == DT_REG || type == DT_LNK) names.addTail(name);
    else if (type != DT_UNKNOWN && folder.leftOut) folder.leftOut->push_back(TString(name));
    // Left-out and vanished entries count too, so a batch can hold fewer names than asked for,
    // even none. With a request for 3, a file, a socket and a folder give two names and `finished`
    // false; callers must go by `finished`, not by the number of names.
    if (++counted >= requestSize) {
      finished = false;
      status.clear();
      return;
    }
  }
}

// Hands over the names skipped since the last call and forgets them, so each is reported once. It
// needs the open handle, so it must come before `closeFolder`.
void CUnixFileSystem::leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status) {
  names.removeAll();
  SUnixFolderHandle folder;
  if (!provideListedFolder(m_folders, handle, folder, status)) return;
  if (folder.leftOut) {
    for (const TString& name : *folder.leftOut) names.addTail(name);
    folder.leftOut->clear();
  }
  status.clear();
}

void CUnixFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  logMessage(kTraceCall, "closeFolder: %i", handle);
  SUnixFolderHandle folder;
  const EHandleLookup found = m_folders.provideHandle(handle, folder, status);
  if (found != handle_found) {
    status.addPrefix(found == handle_missing ? "cannot close folder: cannot find folder handler " : "cannot close folder: ");
    return;
  }
  const int result = closedir(folder.dir);
  const int error = errno;
  // The handle goes whatever `closedir` answered, because the stream may not be used again after
  // that call. An error from `closedir` takes precedence over one from the removal.
  EErrorCode removed;
  m_folders.removeHandle(handle, removed);
  if (result != 0) {
    setErrnoStatusBadf(status, error, "cannot close folder");
    return;
  }
  if (removed.isFailure()) {
    status = removed;
    status.addPrefix("cannot close folder");
    return;
  }
  status.clear();
}

void CUnixFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot stat node, ", local, status)) return;
  if (local.isEmpty()) local = "/";
  logMessage(kTraceCall, "statNode: %s", local.c_str());
  reconnectLoop(
      [&](EErrorCode& s) {
        struct stat st;
        // The returned bool is not needed here: a missing node is a success with `exists` false,
        // and real failures are in `s`.
        lookAtNode(local.c_str(), st, node, exists, s);
      },
      status);
}

// The answer says whether `st` was filled, not whether the node exists: a socket or device gives
// true with `exists` false. `statNodeRights` therefore checks both before it uses `st`.
bool CUnixFileSystem::lookAtNode(const char* item, struct stat& st, SNode& node, bool& exists, EErrorCode& s) {
  if (lstat(item, &st) != 0) {
    // ENOTDIR means that a parent in the path is not a folder, so the item cannot exist either.
    // Other errors are failures and leave `node` and `exists` as they were.
    if (errno == ENOENT || errno == ENOTDIR) {
      exists = false;
      node.type = node_node;
      node.device = -1;
      s.clear();
      return false;
    }
    setErrnoStatus(s, errno, "cannot stat file %s", item);
    return false;
  }
  s.clear();
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
    node.type = S_ISDIR(st.st_mode) ? node_folder : S_ISREG(st.st_mode) ? node_file : node_link;
    // Only regular files report a size; folders and links give 0.
    node.size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    node.mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
    // The low 32 bits are kept as a signed number, so a device of 0x80000001 is stored as
    // -2147483647. Comparisons must use the same form.
    node.device = deviceNumber(st.st_dev);
    exists = true;
  } else {
    // Pipes, sockets and devices are reported as not existing, with their own type to tell them
    // from a missing item; `mtime` is not set for them.
    node.type = node_notanode;
    node.size = 0;
    node.device = -1;
    exists = false;
  }
  return true;
}
