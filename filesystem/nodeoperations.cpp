/*
 * Changes owners over whole trees, creates missing folder chains, answers node queries and clears
 * items out of the way, each step reporting through an EErrorCode. An owner change is first
 * offered to the file system's own setOwnerTree, and the walk by path runs only when that does not
 * handle it. In the descriptor walk setOwnerAt and setOwnerInFolder call each other, one level per
 * nested folder. For moveExistingItemAside the status is also an input: it arrives holding the
 * caller's failure, and clearing it tells the caller to try again.
 */
#include "filesystem/nodeoperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "filesystem/CAutoFileHandle.h"
#include "filesystem/CUnixFileSystem.h"
#include "filesystem/descriptorwalk.h"
#include "filesystem/unixstatus.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

// Names taken per listing step in both owner walks; it bounds the memory a huge folder needs, not
// the number of entries handled.
constexpr int32_t kOwnerBatch = 1000;
// How many numbered names moveExistingItemAside tries in "_files" before it gives up.
constexpr int32_t kAsideNames = 10000;

// ---- the owner walk on folder descriptors -------------------------------------------------------

void setOwnerAt(int dirFd, const char* name, const TString& shown, int32_t owner, int32_t group,
                EErrorCode& status);

// Gives owner and group to the open folder `fd` (whose stat is `st`) and everything inside it. Takes
// over `fd` and closes it.
void setOwnerInFolder(int fd, const struct stat& st, const TString& shown, int32_t owner, int32_t group,
                      EErrorCode& status) {
  // The ids are compared after the cast to the unsigned system types: an owner passed as -2
  // becomes 4294967294 with a 32-bit uid_t, equals a stored 4294967294, and fchown is not called.
  if (st.st_uid != static_cast<uid_t>(owner) || st.st_gid != static_cast<gid_t>(group)) {
    if (fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group)) != 0) {
      setErrnoStatus(status, errno, "cannot set file owner and group id for %s", shown.c_str());
      close(fd);
      return;
    }
  }
  // From here the stream owns the descriptor. Until fdopendir succeeds, error paths must use
  // close(fd); afterwards closedir releases both, and an extra close could hit a descriptor
  // another thread has just been given.
  DIR* dir = fdopendir(fd);
  if (!dir) {
    setErrnoStatus(status, errno, "cannot list dir %s", shown.c_str());
    close(fd);
    return;
  }
  // Names are taken in batches, as a folder listing hands them out; the folder's entries do not
  // change under a change of owner, so the listing simply goes on after each batch.
  std::vector<SFolderEntry> batch;
  for (;;) {
    bool ended = false;
    if (const int error = readFolderBatch(dir, static_cast<size_t>(kOwnerBatch), batch, ended)) {
      setErrnoStatus(status, error, "cannot list dir %s", shown.c_str());
      closedir(dir);
      return;
    }
    for (const SFolderEntry& entry : batch) {
      // Only files, folders and links are items of a storage; a listing passes over the rest.
      if (entry.name == "._" || (entry.type != DT_DIR && entry.type != DT_REG && entry.type != DT_LNK)) continue;
      // The child is reached through the descriptor of this open folder, while the joined path
      // serves only for messages. This folder stays open during the descent, so a tree 50 levels
      // deep holds about 50 descriptors at once.
      setOwnerAt(dirfd(dir), entry.name.c_str(), appendPath(shown, entry.name), owner, group, status);
      if (status.isFailure()) {
        closedir(dir);
        return;
      }
    }
    // Tested after the batch has been handled, because the last batch can still carry names.
    if (ended) break;
  }
  closedir(dir);
  status.clear();
}

void setOwnerAt(int dirFd, const char* name, const TString& shown, int32_t owner, int32_t group,
                EErrorCode& status) {
  struct stat st;
  // Without AT_SYMLINK_NOFOLLOW a link would be reported as its target, and a link to a folder
  // would lead the walk out of the tree.
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    setErrnoStatus(status, errno, "cannot setAttr(lstat) file %s", shown.c_str());
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // The folder is opened without following a link and then changed through its descriptor, so the
    // folder whose owner changes is the one whose contents are walked.
    int fd = openFolderNoFollow(dirFd, name);
    if (fd < 0) {
      setErrnoStatus(status, errno, "cannot list dir %s", shown.c_str());
      return;
    }
    // Read again from the descriptor, since the name may have come to mean another folder after
    // fstatat. The owner comparison in setOwnerInFolder must see the folder that was really
    // opened.
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      setErrnoStatus(status, errno, "cannot setAttr(lstat) file %s", shown.c_str());
      close(fd);
      return;
    }
    // The descriptor is handed over here, so it must not be closed again in this function,
    // whatever the status says.
    setOwnerInFolder(fd, opened, shown, owner, group, status);
    return;
  }
  if (st.st_uid != static_cast<uid_t>(owner) || st.st_gid != static_cast<gid_t>(group)) {
    if (fchownat(dirFd, name, static_cast<uid_t>(owner), static_cast<gid_t>(group), AT_SYMLINK_NOFOLLOW) != 0) {
      setErrnoStatus(status, errno, "cannot set file owner and group id for %s", shown.c_str());
      return;
    }
  }
  status.clear();
}


// ---- the owner walk by path ---------------------------------------------------------------------

void setOwnerByPath(CBaseFileSystem* fileSystem, const TString& path, int32_t owner, int32_t group,
                    EErrorCode& status) {
  // The record holds just the two owner keys, so the write names no mode, time or other attribute.
  SAttributes record;
  record.attributes[TString("attr_owner")] = TString("%i", owner);
  record.attributes[TString("attr_group")] = TString("%i", group);
  fileSystem->setAttr(path, record, status);
  if (status.isFailure()) return;

  SNode node;
  bool exists = false;
  fileSystem->statNode(path, node, exists, status);
  if (status.isFailure()) return;
  if (node.type == node_folder) {
    int32_t handle = -1;
    fileSystem->openFolder(path, handle, status);
    if (status.isFailure()) return;
    // Holds the folder handle for the rest of this block, which is left early by several failure
    // returns. As each level recurses while its own handle is open, open handles grow with the
    // depth of the tree.
    CAutoFolderHandle guard(fileSystem, handle, &status);
    list<TString> names;
    bool finished = false;
    while (!finished) {
      fileSystem->listFolder(handle, kOwnerBatch, names, finished, status);
      if (status.isFailure()) return;
      for (auto* item = names.head(); item; item = item->m_pNext) {
        setOwnerByPath(fileSystem, appendPath(path, item->m_element), owner, group, status);
        if (status.isFailure()) return;
      }
      // Emptied before the next listFolder call, so that names already handled cannot be walked a
      // second time.
      names.removeAll();
    }
  }
  status.clear();
}

// A scratch node for statNode: type 0, time 0, size 0, device -1.
struct SScratchNode {
  SNode node;
  bool exists = false;
};

}  // namespace

// ---- node queries -------------------------------------------------------------------------------

void CBaseFileSystem::fileSize(const TString& path, int64_t& size, EErrorCode& status) {
  SScratchNode scratch;
  statNode(path, scratch.node, scratch.exists, status);
  if (status.isFailure()) return;
  // A missing item counts as size 0 and as success, so callers can't tell it from an empty file.
  // On failure the caller's size is left as it was.
  size = scratch.exists ? scratch.node.size : 0;
  status.clear();
}

void CBaseFileSystem::isFileExist(const TString& path, bool& isFile, EErrorCode& status, int64_t* size) {
  SNode node;
  statNode(path, node, isFile, status);
  if (status.isFailure()) return;
  if (isFile) {
    // Up to here isFile only said that something exists; now it is narrowed to the file type, so a
    // folder or link gives false. The size is written for a file alone.
    isFile = node.type == node_file;
    if (isFile && size) *size = node.size;
  }
  status.clear();
}

void CBaseFileSystem::isNodeExist(const TString& path, bool& exists, EErrorCode& status) {
  SNode node;
  statNode(path, node, exists, status);
  if (status.isFailure()) return;
  status.clear();
}

// ---- folders ------------------------------------------------------------------------------------

void makeSureFolderExists(CBaseFileSystem* fileSystem, const TString& path, SAttributes& attributes,
                          EErrorCode& status) {
  if (path.isEmpty()) {
    status.setFailure("cannot parse path, path is empty");
    return;
  }
  attributes.attributes.removeAll();
  attributes.extendedAttributes.removeAll();

  SScratchNode scratch;
  fileSystem->statNode(path, scratch.node, scratch.exists, status);
  if (status.isFailure()) {
    status.addPrefix(TString("cannot make sure that folder %s exists: ", path.c_str()).c_str());
    return;
  }
  if (scratch.exists) {
    if (scratch.node.type == node_folder) {
      status.clear();
      return;
    }
    status.setFailuref("%s is not a folder", path.c_str());
    return;
  }
  // Recursion climbs until it meets an existing folder, then creates on the way back. For /a/b/c
  // with only /a present, the calls go c, b, a; then b is created, then c. A parent's failure is
  // returned without another prefix, as it already names the level that failed.
  makeSureFolderExists(fileSystem, parentFolder(path), attributes, status);
  if (status.isFailure()) return;
  bool alreadyExisted = false;
  fileSystem->createFolder(path, alreadyExisted, status);
  if (status.isFailure()) {
    status.addPrefix(TString("cannot make sure that folder %s exists: ", path.c_str()).c_str());
    return;
  }
  status.clear();
}

void makeSureFolderExists(CBaseFileSystem* fileSystem, const TString& path, EErrorCode& status) {
  SAttributes scratch;
  makeSureFolderExists(fileSystem, path, scratch, status);
}

// ---- owners -------------------------------------------------------------------------------------

void setOwnerRecursively(CBaseFileSystem* fileSystem, const TString& path, int32_t owner, int32_t group,
                         EErrorCode& status) {
  bool handled = false;
  fileSystem->setOwnerTree(path, owner, group, handled, status);
  // Once handled is set, the status is final, failure included; falling through to the path walk
  // would replace it.
  if (handled) return;
  setOwnerByPath(fileSystem, path, owner, group, status);
}

void setOwnerByDescriptors(CUnixFileSystem* fileSystem, const TString& path, int32_t owner, int32_t group,
                           EErrorCode& status) {
  if (!fileSystem->abilities().ownership) {
    status.clear();
    return;
  }
  TString local = fileSystem->localPath(path, fileSystem->feedback(), status);
  if (status.isFailure()) return;
  // An empty local path stands for the root. Passed on as it is, fstatat would refuse the empty
  // name with ENOENT.
  if (local.isEmpty()) local = "/";
  // The starting item is treated like any child: AT_FDCWD only matters for a relative path, as an
  // absolute one ignores the descriptor.
  setOwnerAt(AT_FDCWD, local.c_str(), local, owner, group, status);
}

// ---- items in the way ---------------------------------------------------------------------------

bool isSameLinkAt(CBaseFileSystem* fileSystem, const TString& path, const TString& target, int32_t options) {
  SScratchNode present;
  EErrorCode status;
  fileSystem->statNode(path, present.node, present.exists, status);
  if (status.isFailure() || !present.exists || present.node.type != node_link) return false;
  TString presentTarget;
  // Starts out equal to the wanted options, so a file system that leaves the value unwritten
  // doesn't make the links look different.
  int32_t presentOptions = options;
  fileSystem->statLinkTarget(path, presentTarget, presentOptions, status);
  // Compared as a link is made: up to the first NUL (a stored target counts a closing one).
  return status.isSuccess() && std::strcmp(presentTarget.c_str(), target.c_str()) == 0 && presentOptions == options;
}

void moveExistingItemAside(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                           EErrorCode& status) {
  if (status.m_bNetwork || status.m_bRelogin || status.m_bDiskFull || status.m_bAccessDenied || status.m_bBroken ||
      (status.m_level & (EErrorCode::levelStopped | 0x08)) != 0) {
    return;
  }
  // Looking and moving report into a status of their own, so the caller's failure survives when
  // nothing is in the way and can be merged with a new one.
  EErrorCode attempt;
  SScratchNode scratch;
  fileSystem->statNode(path, scratch.node, scratch.exists, attempt);
  if (attempt.isFailure()) {
    attempt.addPrefix("cannot move to _files, ");
    status.add(attempt);
    return;
  }
  if (!scratch.exists) return;

  const uint32_t noRename = fs_nofolderrename | fs_nofilerename;
  // Both bits must be set before anything is deleted. A storage that refuses just one kind of
  // rename still takes the route through "_files".
  if ((fileSystem->capabilities() & noRename) == noRename) {
    if (scratch.node.type == node_file) {
      fileSystem->deleteFile(path, false, status);
    } else {
      fileSystem->deleteNode(path, false, status);
    }
    if (status.isFailure()) return;
    if (feedback) feedback->messagef(kLevelAlways, "item %s already exists - remove", path.c_str());
    status.clear();
    return;
  }

  const TString target = appendPath(parentFolder(path), TString("_files"));
  SAttributes attributes;
  makeSureFolderExists(fileSystem, target, attributes, attempt);
  if (attempt.isFailure()) {
    attempt.addPrefix("cannot move to _files, ");
    status.add(attempt);
    return;
  }

  // For "/data/a.txt" the last slash is at 5 and the length is 11, so mid(6, 5) gives "a.txt". A
  // path without a slash is its own name.
  const int32_t slash = path.reverseFind('/');
  const TString name = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
  // An item moved aside earlier under the same name stays: the new one takes the first free number.
  TString moved = appendPath(target, name);
  for (int32_t i = 1;; ++i) {
    SScratchNode taken;
    fileSystem->statNode(moved, taken.node, taken.exists, attempt);
    if (attempt.isFailure()) {
      attempt.addPrefix("cannot move to _files, ");
      status.add(attempt);
      return;
    }
    // A name is free only if nothing exists there and the type is not node_notanode; a name
    // reported with that type is passed over as taken.
    if (!taken.exists && taken.node.type != node_notanode) break;
    // Round i looks at the name numbered i - 1, the first round at the plain name. With "a.txt"
    // and "a.txt_1" taken, round 3 finds "a.txt_2" free. The search gives up in round 10001, after
    // "_10000" was taken too.
    if (i > kAsideNames) {
      attempt.setFailuref("cannot move to _files, no free name for %s", path.c_str());
      status.add(attempt);
      return;
    }
    moved = appendPath(target, TString("%s_%i", name.c_str(), i));
  }

  fileSystem->renameNode(path, moved, attempt);
  if (attempt.isFailure()) {
    attempt.addPrefix("cannot move to _files, ");
    status.add(attempt);
    return;
  }
  if (feedback) feedback->messagef(kLevelAlways, "item %s already exists - move to _files", path.c_str());
  status.clear();
}

void setAttrOwnerOptional(CBaseFileSystem* fileSystem, const TString& path, const SAttributes& attributes,
                          COperationFeedback* feedback, EErrorCode& status) {
  fileSystem->setAttr(path, attributes, status);
  if (status.isSuccess() || !status.m_bAccessDenied) return;
  const TString* owner = attributes.attributes.lookup("attr_owner");
  const TString* group = attributes.attributes.lookup("attr_group");
  if (!owner && !group) return;
  SAttributes without = attributes;
  without.attributes.removeKey("attr_owner");
  without.attributes.removeKey("attr_group");
  // The second write has its own status, so the first refusal is kept: it is what the caller gets
  // if this write fails too, and what the message below quotes.
  EErrorCode again;
  fileSystem->setAttr(path, without, again);
  if (again.isFailure()) return;
  const char* ownerText = owner ? owner->c_str() : "-";
  const char* groupText = group ? group->c_str() : "-";
  if (feedback) {
    feedback->messagef(kLevelAlways, "item %s written without its owner %s and group %s: %s", path.c_str(), ownerText,
                       groupText, status.m_message.c_str());
    feedback->addEvent(path, TString("item %s: owner %s and group %s not given, this account may not give them",
                                     path.c_str(), ownerText, groupText));
  }
  // Cleared last, because the message above still reads the refusal's text from it.
  status.clear();
}
