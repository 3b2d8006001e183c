// The object, the volume examination, the handle tables and the frame every file operation shares.
#include "filesystem/CUnixFileSystem.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "filesystem/unixstatus.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "platform/fileflags.h"
#include "platform/sleep.h"
#include "platform/threadid.h"
#include "platform/volumes.h"

namespace {

// The flags an item is protected with that the flag-lifting retry lifts: immutable and append-only.
constexpr uint32_t kLockFlags = platform::UF_IMMUTABLE | platform::UF_APPEND;

// Safety stop for a close that never frees its handle.
constexpr int kMaxAutoCloses = 10001;

}  // namespace

// Starts with the no-flags capability word, the same one `capabilities` answers while no "hfs"
// volume has been found.
CUnixFileSystem::CUnixFileSystem()
    : CBaseFileSystem(SFileSystemClass{"CUnixFileSystem", fstype_localdisk, kCapabilitiesLocalDiskNoFlags}) {}

CUnixFileSystem::~CUnixFileSystem() {
  EErrorCode scratch;
  // -1 stands for every thread. During destruction the call reaches this class's own `closeFile`
  // and `closeFolder`, no longer a subclass's.
  closeHandles(-1, scratch);
}

void CUnixFileSystem::setup(const CStorageLocation& location, const TString& user, const TString& password) {
  // Meant for an object without open handles; any left are closed, not leaked.
  discardAllHandles();
  {
    // Both fields change under one lock, so a concurrent `capabilities` or `checkVolume` never
    // sees a half-reset pair. The next path operation then examines the new location.
    CTyLockGuard guard(m_volumeLock);
    m_volumeChecked = false;
    m_hfsVolume = false;
  }
  m_folderFlushWarned = false;
  CBaseFileSystem::setup(location, user, password);
}

uint32_t CUnixFileSystem::capabilities() {
  // `checkVolume` holds this lock during its whole lookup, so a call made meanwhile waits and
  // answers from the finished examination.
  CTyLockGuard guard(m_volumeLock);
  return m_hfsVolume ? kCapabilitiesLocalDisk : kCapabilitiesLocalDiskNoFlags;
}

// Makes the next `checkVolume` return success at once. `m_hfsVolume` is not touched, so after a
// fresh `setup` the no-flags word stays in force.
void CUnixFileSystem::setTested() {
  CTyLockGuard guard(m_volumeLock);
  m_volumeChecked = true;
}

void CUnixFileSystem::destroyThread(EErrorCode& status) {
  closeHandles(platform::currentThreadId(), status);
  // `closeHandles` adds a note for each handle it closed. A success drops those notes; a failure
  // keeps them beside the error.
  if (status.isSuccess()) status.clear();
}

void CUnixFileSystem::destroy(EErrorCode& status) {
  m_reconnect.reset();
  {
    CTyLockGuard guard(m_volumeLock);
    m_volumeChecked = false;
    m_hfsVolume = false;
  }
  closeHandles(-1, status);
  if (status.isSuccess()) status.clear();
}

// The copy shares no handles and starts with its volume unexamined, so its first path operation
// looks the volume up again even if this object already did.
CBaseFileSystem* CUnixFileSystem::clone() {
  CUnixFileSystem* copy = new CUnixFileSystem;
  copy->setup(m_storageLocation, TString(m_user), TString(m_password));
  copy->m_mountTablePath = m_mountTablePath;
  if (newItemsPrivate()) copy->keepNewItemsPrivate();
  return copy;
}

void CUnixFileSystem::setStatNode(const int32_t&, const SNode&, EErrorCode& status) {
  status.setFailure("CUnixFileSys setStatNode  not implemented");
}

// The forced argument has no effect here: both values take the plain `statNode` look.
void CUnixFileSystem::statNodeForced(const TString& path, SNode& node, bool& exists, bool, EErrorCode& status) {
  statNode(path, node, exists, status);
}

// A missing path is a success with `ready` false. When the look itself fails, `ready` keeps the
// caller's value.
void CUnixFileSystem::ready(const TString& path, bool& ready, EErrorCode& status) {
  SNode node;
  bool exists = false;
  statNode(path, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix("cannot check ready status, ");
    return;
  }
  ready = exists;
  status.clear();
}

bool CUnixFileSystem::listsExtendedAttributes(const char*) { return true; }

TString CUnixFileSystem::localPath(const TString& path, COperationFeedback*, EErrorCode& status) {
  status.clear();
  return path;
}

// ---- volume -------------------------------------------------------------------------------------

void CUnixFileSystem::checkVolume(EErrorCode& status) {
  CTyLockGuard guard(m_volumeLock);
  // Set only after a lookup succeeded or by `setTested`, so a failed examination leaves it false
  // and the next operation tries again.
  if (m_volumeChecked) {
    status.clear();
    return;
  }
  TString path = m_location;
  // Translated once: the walk up to an existing folder runs on local paths.
  if (!path.isEmpty()) {
    path = localPath(path, m_pFeedback, status);
    if (status.isFailure()) return;
  }
  // The location need not exist yet. With "/data/new/sub" where only "/data" exists, the lookup
  // gets ENOENT twice, moves up twice and takes the volume type of "/data".
  for (;;) {
    if (path.isEmpty()) path = "/";
    std::string typeName;
    int error = platform::volumeTypeName(path.c_str(), typeName);
    if (error == 0) {
      // Only the literal type "hfs" (the macOS volume kind) counts; no Linux volume reports it.
      m_hfsVolume = strcasecmp(typeName.c_str(), "hfs") == 0;
      m_volumeChecked = true;
      status.clear();
      return;
    }
    // The test for "/" ends the walk: at the root even ENOENT is reported instead of climbing
    // further.
    if (error == ENOENT && path != "/") {
      path = parentFolder(path);
      continue;
    }
    // statfs here is the platform layer's volume type lookup (platform/volumes.h).
    setErrnoStatus(status, error, "cannot statfs for mount point: %s", path.c_str());
    return;
  }
}

// `prefix` goes only on a translation failure. A failed volume examination keeps its own text,
// since it concerns the location and not this path.
bool CUnixFileSystem::beginOperation(const TString& path, const char* prefix, TString& local, EErrorCode& status) {
  checkVolume(status);
  if (status.isFailure()) return false;
  local = localPath(path, m_pFeedback, status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return false;
  }
  return true;
}

// ---- reconnect loop -----------------------------------------------------------------------------

void CUnixFileSystem::reconnectLoop(const std::function<void(EErrorCode& status)>& step, EErrorCode& status) {
  SReconnectAttempt retry;
  retry.category = reconnect_command;
  retry.feedback = m_pFeedback;
  // This closes every handle the calling thread has here, also those opened before the loop. A
  // step must therefore open what it needs itself on each attempt and not rely on an earlier
  // handle.
  retry.dropConnection = [this] {
    EErrorCode scratch;
    destroyThread(scratch);
  };
  retry.announce = [this](const EErrorCode& failure, int32_t, int32_t, int32_t seconds) {
    if (!m_pFeedback) return;
    // A wait of 0 reads "retry immediately", a wait of 4 reads "retry in 4 sec(s)".
    const TString when = seconds == 0 ? TString("retry immediately") : TString("retry in %i sec(s)", seconds);
    m_pFeedback->messagef(kLevelFineDetail, "Connection closed due to network problem %s, will reconnect (%s)",
                          failure.m_message.c_str(), when.c_str());
  };
  retry.giveUp = [this](const EErrorCode& failure, int32_t) {
    if (m_pFeedback)
      m_pFeedback->messagef(kLevelFineDetail, "Connection closed due to network problem %s, will NOT reconnect",
                            failure.m_message.c_str());
  };
  m_reconnect.retry(retry, step, status);
}

// ---- flags --------------------------------------------------------------------------------------

void CUnixFileSystem::changeFileFlagsAt(const SFlagTarget& target, uint32_t clearMask, uint32_t setMask,
                                        uint32_t& clearedBits, EErrorCode& status) {
  clearedBits = 0;
  uint32_t flags = 0;
  if (int error = platform::readFileFlagsAt(target.dirFd, target.name.c_str(), flags)) {
    setErrnoStatus(status, error, "cannot stat file %s", target.shown.c_str());
    return;
  }
  // Clearing comes before setting, so a bit in both masks ends up set. With flags 0111, clear mask
  // 0110 and set mask 0, the item is left with 0001 and `clearedBits` becomes 0110.
  if (int error = platform::setFileFlagsAt(target.dirFd, target.name.c_str(), (flags & ~clearMask) | setMask)) {
    // chflags: the BSD flags call; here FS_IOC_SETFLAGS on the mapped bits (platform/fileflags.h).
    setErrnoStatus(status, error, "cannot chflags for %s", target.shown.c_str());
    return;
  }
  // Filled only after the write succeeded, so a caller that puts these bits back restores exactly
  // what was taken away.
  clearedBits = flags & clearMask;
  status.clear();
}

void CUnixFileSystem::changeFileFlags(const TString& path, uint32_t clearMask, uint32_t setMask,
                                      uint32_t& clearedBits, EErrorCode& status) {
  changeFileFlagsAt(SFlagTarget{AT_FDCWD, path, path}, clearMask, setMask, clearedBits, status);
}

// Runs `step` up to three times: as things are, with the item's lock flags lifted, then with the
// parent's lifted too. The step must therefore bear repeating after a failed attempt.
void CUnixFileSystem::liftFlagsAndRun(const SFlagTarget& item, const SFlagTarget& parent, bool itemGone,
                                      const TStep& step, EErrorCode& status) {
  int error = step(status);
  // Only EPERM leads to lifting flags. A step that fails with EACCES, or answers 0 for a failure
  // without an errno, is final.
  if (status.isSuccess() || error != EPERM) return;

  uint32_t itemBits = 0, parentBits = 0, ignored = 0;
  EErrorCode scratch;
  bool succeeded = false;
  bool tryParent = true;
  // Flag errors go to `scratch`, so if nothing can be lifted the caller still gets the step's own
  // refusal.
  changeFileFlagsAt(item, kLockFlags, 0, itemBits, scratch);
  if (scratch.isSuccess()) {
    error = step(status);
    succeeded = status.isSuccess();
    // The parent is tried only while the refusal is still EPERM. If the item's flags could not be
    // changed at all, `tryParent` keeps its initial true and the parent gets its turn.
    tryParent = !succeeded && error == EPERM;
  }
  if (tryParent) {
    changeFileFlagsAt(parent, kLockFlags, 0, parentBits, scratch);
    if (scratch.isSuccess()) {
      step(status);
      succeeded = status.isSuccess();
    }
  }

  if (succeeded) {
    // `itemBits` is 0 when the item had no lock flag, so nothing is written back. Restoring
    // reports into `status`: a step that succeeded still ends as a failure if the lock cannot be
    // set again.
    if (itemBits && !itemGone) {
      changeFileFlagsAt(item, 0, itemBits, ignored, status);
      if (status.isFailure()) return;
    }
    if (parentBits) changeFileFlagsAt(parent, 0, parentBits, ignored, status);
    return;
  }
  // The step's failure stands; put back what was lifted, the item's flags included (a failed delete
  // must not leave the item unprotected).
  if (itemBits) {
    changeFileFlagsAt(item, 0, itemBits, ignored, scratch);
    if (scratch.isFailure()) {
      status.add(scratch);
      return;
    }
  }
  if (parentBits) {
    changeFileFlagsAt(parent, 0, parentBits, ignored, scratch);
    if (scratch.isFailure()) status.add(scratch);
  }
}

// Both targets carry whole paths with AT_FDCWD: for "/a/b" the item is "/a/b" and the parent "/a".
void CUnixFileSystem::liftFlagsAndRun(const TString& localItem, bool itemGone, const TStep& step,
                                      EErrorCode& status) {
  const TString parent = parentFolder(localItem);
  liftFlagsAndRun(SFlagTarget{AT_FDCWD, localItem, localItem}, SFlagTarget{AT_FDCWD, parent, parent}, itemGone,
                  step, status);
}

// ---- handles ------------------------------------------------------------------------------------

void CUnixFileSystem::closeHandles(int32_t thread, EErrorCode& status) {
  // Results gather here while `limit` stays apart, so that the safety stop, if reached, leads the
  // final status and the single closes follow.
  EErrorCode collecting;
  EErrorCode limit;

  // Another thread's handles (or every thread's) are reached only by a sweep, which also keeps new
  // handles out of the tables until it ends. Each scan closes the newest matching handle.
  CHandleSweep<int> fileSweep(m_files);
  CHandleSweep<SUnixFolderHandle> folderSweep(m_folders);
  int closes = 0;
  for (;;) {
    int32_t handle = m_files.lastHandleOf(thread);
    if (handle < 0) break;
    EErrorCode closed;
    closeFile(handle, false, closed);
    collecting.add(closed);
    EErrorCode note;
    // Note level records the automatic close without turning a successful sweep into a failure.
    note.m_level = EErrorCode::levelNote;
    note.m_message.format("auto close file handle %i", handle);
    collecting.add(note);
    // A close that leaves its entry in the table would be found again by the next scan forever.
    // The loop gives up after 10001 closes.
    if (++closes >= kMaxAutoCloses) {
      limit.setFailure("close handler error - too many iterations. Tessaly internal error - ask support");
      break;
    }
  }

  // The folder loop counts from 0 again, so many open files do not use up its limit.
  closes = 0;
  for (;;) {
    int32_t handle = m_folders.lastHandleOf(thread);
    if (handle < 0) break;
    EErrorCode closed;
    closeFolder(handle, closed);
    collecting.add(closed);
    EErrorCode note;
    note.m_level = EErrorCode::levelNote;
    note.m_message.format("auto close folder handle %i", handle);
    collecting.add(note);
    if (++closes >= kMaxAutoCloses) {
      limit.setFailure("close handler error - too many iterations. Tessaly internal error - ask support");
      break;
    }
  }

  // Removes what the loops may have left, such as entries remaining after the safety stop. A sweep
  // for one thread must not do this, as the tables also hold other threads' handles.
  if (thread == -1) discardAllHandles();
  status = limit;
  status.add(collecting);
}

void CUnixFileSystem::discardAllHandles() {
  // Called from `closeHandles` these sweeps nest inside the ones it already holds on the same
  // thread. Both methods take files before folders.
  CHandleSweep<int> fileSweep(m_files);
  CHandleSweep<SUnixFolderHandle> folderSweep(m_folders);
  for (;;) {
    SUnixFolderHandle folder;
    int32_t handle = m_folders.firstHandleOf(-1, &folder);
    if (handle < 0) break;
    EErrorCode ignored;
    // The entry goes first, while `folder` keeps the stream, so no table entry names a stream
    // already closed. The direct `closedir` also bypasses the virtual `closeFolder` and its error
    // reporting.
    m_folders.removeHandle(handle, ignored);
    if (folder.dir) closedir(folder.dir);
  }
  for (;;) {
    int fd = -1;
    int32_t handle = m_files.firstHandleOf(-1, &fd);
    if (handle < 0) break;
    EErrorCode ignored;
    // Same order as for folders: forget the number, then close the descriptor, which the system
    // may hand out again at once.
    m_files.removeHandle(handle, ignored);
    if (fd >= 0) close(fd);
  }
}
