// Changes of the node tree: folders, links, deletes, renames and temporary folders.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "filesystem/descriptorwalk.h"
#include "filesystem/nodeoperations.h"
#include "filesystem/unixstatus.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"
#include "platform/fileflags.h"
#include "platform/tempfolder.h"

namespace {

// Changes the node tree through POSIX calls and reports each result in an EErrorCode. Most
// operations turn the caller's path into a local one with beginOperation, wrap the system call in
// a step that returns 0 or the errno it failed with, and hand that step to liftFlagsAndRun inside
// reconnectLoop. Deleting a folder recurses from removeAt to deleteFolderContents to deleteAt and
// back to removeAt, working relative to open descriptors below the top item. renameNode has its
// own flag handling, because it involves an item and two folders; the bits below are the ones it
// lifts.
constexpr uint32_t kLockFlags = platform::UF_IMMUTABLE | platform::UF_APPEND;

// Names removed per pass over a folder being deleted.
constexpr size_t kDeleteBatch = 1000;

constexpr int kLinkTargetLimit = 2048;

}  // namespace

void CUnixFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot create folder, ", local, status)) return;
  logMessage(kTraceCall, "createFolder: %s", local.c_str());
  // The process umask still narrows these modes: 0755 under a umask of 027 gives a folder with
  // 0750.
  const mode_t mode = newItemsPrivate() ? 0700 : 0755;
  const TStep create = [&](EErrorCode& s) -> int {
    if (mkdir(local.c_str(), mode) == 0) {
      alreadyExisted = false;
    } else if (errno == EEXIST) {
      alreadyExisted = true;
    } else {
      // errno is copied first, because building the status may change it and the returned number
      // must be mkdir's.
      int error = errno;
      setErrnoStatus(s, error, "cannot create folder %s:", local.c_str());
      return error;
    }
    s.clear();
    return 0;
  };
  reconnectLoop([&](EErrorCode& s) { liftFlagsAndRun(local, false, create, s); }, status);
}

void CUnixFileSystem::createLink(const TString& path, const TString& target, int32_t, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot create link, ", local, status)) return;
  logMessage(kTraceCall, "createLink: %s target:%s", local.c_str(), target.c_str());
  const TStep create = [&](EErrorCode& s) -> int {
    // The target text is stored as given, neither converted to a local path nor checked, so a link
    // to nothing is created without an error. Unlike createFolder, a name already in use is a
    // failure here.
    if (symlink(target.c_str(), local.c_str()) != 0) {
      int error = errno;
      setErrnoStatus(s, error, "cannot create link %s pointed to %s", local.c_str(), target.c_str());
      return error;
    }
    s.clear();
    return 0;
  };
  reconnectLoop([&](EErrorCode& s) { liftFlagsAndRun(local, false, create, s); }, status);
}

void CUnixFileSystem::statLinkTarget(const TString& path, TString& target, int32_t&, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot stat link target, ", local, status)) return;
  logMessage(kTraceCall, "statLinkTarget: %s", local.c_str());
  reconnectLoop(
      [&](EErrorCode& s) {
        char buffer[kLinkTargetLimit];
        ssize_t length = readlink(local.c_str(), buffer, sizeof buffer);
        if (length < 0) {
          setErrnoStatus(s, errno, "cannot stat link %s", local.c_str());
          return;
        }
        // readlink writes no terminating zero, so the length must be passed along.
        target.setString(buffer, static_cast<int32_t>(length));
        s.clear();
      },
      status);
}

void CUnixFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot delete node, ", local, status)) return;
  logMessage(kTraceCall, "deleteFile: %s", local.c_str());
  const TStep remove = [&](EErrorCode& s) -> int {
    // With mustExist false, a missing file is a success; with it true, ENOENT is reported like
    // other errors. unlink removes a link itself, not what it points to.
    if (unlink(local.c_str()) != 0 && !(errno == ENOENT && !mustExist)) {
      int error = errno;
      setErrnoStatus(s, error, "cannot delete %s", local.c_str());
      return error;
    }
    s.clear();
    return 0;
  };
  reconnectLoop([&](EErrorCode& s) { liftFlagsAndRun(local, true, remove, s); }, status);
}

void CUnixFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  TString local;
  if (!beginOperation(path, "cannot delete node, ", local, status)) return;
  logMessage(kTraceCall, "deleteNode: %s", local.c_str());

  SNode node;
  bool exists = false;
  statNode(path, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix(TString("cannot delete node ( cannot stat file) %s", local.c_str()).c_str());
    return;
  }
  if (!exists) {
    if (mustExist) {
      status.setFailuref("cannot delete node ( cannot stat file) %s", local.c_str());
      return;
    }
    status.clear();
    return;
  }

  // The type is read once, before the reconnect loop, and every retry reuses it.
  const bool folder = node.type == node_folder;
  // AT_FDCWD lets removeAt take the whole local path as the name; only the levels below work
  // relative to a folder's descriptor.
  const TStep remove = [&](EErrorCode& s) -> int { return removeAt(AT_FDCWD, local.c_str(), local, folder, s); };
  reconnectLoop([&](EErrorCode& s) { liftFlagsAndRun(local, true, remove, s); }, status);
}

void CUnixFileSystem::deleteFolderContents(int dirFd, const TString& shown, EErrorCode& status) {
  // Opening "." gives the listing its own read position and leaves dirFd with the caller for the
  // deletions. After fdopendir succeeds, listFd belongs to dir and closedir closes it; only when
  // fdopendir fails must it be closed by hand.
  int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (!dir) {
    int error = errno;
    if (listFd >= 0) close(listFd);
    setErrnoStatus(status, error, "cannot list dir %s", shown.c_str());
    return;
  }
  std::vector<SFolderEntry> batch;
  for (;;) {
    // One batch of names, then their removal, then the listing starts again from the top: whatever
    // is left is still to do.
    bool ended = false;
    if (const int error = readFolderBatch(dir, kDeleteBatch, batch, ended)) {
      setErrnoStatus(status, error, "cannot list dir %s", shown.c_str());
      closedir(dir);
      return;
    }
    for (const SFolderEntry& entry : batch) {
      const TString& name = entry.name;
      // Whatever is not a directory goes as a file, so a link inside the folder is unlinked and
      // its target stays. The first failure ends the pass, and names removed before it are not
      // brought back.
      deleteAt(dirFd, name, appendPath(shown, name), entry.type == DT_DIR ? node_folder : node_file, status);
      if (status.isFailure()) {
        closedir(dir);
        return;
      }
    }
    if (ended) break;
    // Removing entries while reading on may make readdir skip or repeat names, so the listing
    // restarts after each batch. With 2500 names, the passes remove 1000, 1000 and 500.
    rewinddir(dir);
  }
  closedir(dir);
  status.clear();
}

// Each folder level keeps two descriptors open during the recursion, fd here and the listing's
// own, so a tree 10 folders deep holds about 20.
int CUnixFileSystem::removeAt(int dirFd, const char* name, const TString& shown, bool folder, EErrorCode& status) {
  if (folder) {
    // The contents go through the folder's descriptor, so nothing below is reached through a link.
    int fd = openFolderNoFollow(dirFd, name);
    if (fd < 0) {
      setErrnoStatus(status, errno, "cannot list dir %s", shown.c_str());
      status.addPrefix("cannot delete (list folder): ");
      // Returns 0 although status holds a failure: a nonzero result is reserved for the errno of
      // removing this very item, not of something below it.
      return 0;
    }
    deleteFolderContents(fd, shown, status);
    close(fd);
    if (status.isFailure()) {
      status.addPrefix("cannot delete (list folder): ");
      return 0;
    }
  }
  // AT_REMOVEDIR makes unlinkat act as rmdir, which needs an empty folder, hence the contents go
  // first. A name added in between makes it fail with ENOTEMPTY.
  if (unlinkat(dirFd, name, folder ? AT_REMOVEDIR : 0) != 0) {
    int error = errno;
    setErrnoStatus(status, error, "cannot delete %s", shown.c_str());
    return error;
  }
  status.clear();
  return 0;
}

void CUnixFileSystem::deleteAt(int dirFd, const TString& name, const TString& shown, int type, EErrorCode& status) {
  const TStep remove = [&](EErrorCode& s) -> int { return removeAt(dirFd, name.c_str(), shown, type == node_folder, s); };
  // The first target is the item, the second the folder that holds it, which dirFd already stands
  // for.
  liftFlagsAndRun(SFlagTarget{dirFd, name, shown}, SFlagTarget{dirFd, TString(), parentFolder(shown)}, true, remove,
                  status);
}

void CUnixFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  TString from, to;
  if (!beginOperation(source, "cannot rename node, ", from, status)) return;
  to = localPath(target, m_pFeedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot rename node, ");
    return;
  }
  logMessage(kTraceCall, "rename node: %s to %s", from.c_str(), to.c_str());
  const TString fromFolder = parentFolder(from);
  const TString toFolder = parentFolder(to);

  reconnectLoop(
      [&](EErrorCode& s) {
        const auto attempt = [&]() -> int {
          if (rename(from.c_str(), to.c_str()) != 0) {
            int error = errno;
            setErrnoStatus(s, error, "cannot rename file %s to %s", from.c_str(), to.c_str());
            return error;
          }
          s.clear();
          return 0;
        };
        int error = attempt();
        // Only EPERM can come from locked flags; other errors, such as EXDEV for a move between
        // file systems, end here with the first try's status.
        if (s.isSuccess() || error != EPERM) return;

        // Lift the flags of the item, then of its folder, then of the destination folder, trying
        // again after each stage that could lift something.
        uint32_t itemBits = 0, fromBits = 0, toBits = 0, ignored = 0;
        EErrorCode scratch;
        bool succeeded = false;
        bool goOn = true;
        const TString* stagePaths[3] = {&from, &fromFolder, &toFolder};
        uint32_t* stageBits[3] = {&itemBits, &fromBits, &toBits};
        for (int stage = 0; stage < 3 && goOn; ++stage) {
          // The bits lifted from each path are kept in its stageBits slot for the restore below.
          // Lift failures go to scratch, so s still tells why the rename failed.
          changeFileFlags(*stagePaths[stage], kLockFlags, 0, *stageBits[stage], scratch);
          if (scratch.isFailure()) {
            goOn = stage < 2;  // the last stage's failure to lift leaves the last try's failure
            continue;
          }
          error = attempt();
          succeeded = s.isSuccess();
          // Stops at the first success or at an error other than EPERM, so later folders keep
          // their flags. If only the source folder is locked, stage 0 tries in vain, stage 1
          // succeeds and the destination folder is not touched.
          goOn = !succeeded && error == EPERM;
        }

        // Put the flags back: the item's where it now is.
        const TString* itemNow = succeeded ? &to : &from;
        const TString* restorePaths[3] = {itemNow, &fromFolder, &toFolder};
        const uint32_t restoreBits[3] = {itemBits, fromBits, toBits};
        for (int i = 0; i < 3; ++i) {
          if (!restoreBits[i]) continue;
          if (succeeded) {
            // After a successful rename, a failed restore becomes the result, even though the item
            // is already at its new place.
            changeFileFlags(*restorePaths[i], 0, restoreBits[i], ignored, s);
            if (s.isFailure()) return;
          } else {
            changeFileFlags(*restorePaths[i], 0, restoreBits[i], ignored, scratch);
            if (scratch.isFailure()) {
              // The rename's own failure stays in s, and the failed restore is added to it.
              s.add(scratch);
              return;
            }
          }
        }
      },
      status);
}

void CUnixFileSystem::setOwnerTree(const TString& path, int32_t owner, int32_t group, bool& handled,
                                   EErrorCode& status) {
  // Set before the work and whatever its outcome, so the caller must read status to learn whether
  // the owner was changed.
  handled = true;
  setOwnerByDescriptors(this, path, owner, group, status);
}

void CUnixFileSystem::tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return;
  // mkdtempAnyX writes the final name into its argument, so it gets a copy; templatePath stays
  // intact for the error text, and folder is set only on success.
  std::string made(templatePath.c_str());
  if (int error = platform::mkdtempAnyX(made.data())) {
    setErrnoStatus(status, error, "cannot create temporary folder %s:", templatePath.c_str());
    return;
  }
  folder = made.c_str();
  status.clear();
}
