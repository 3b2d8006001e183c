// The storage interface on the paths of the machine the program runs on.
//
// The application reaches local and attached volumes through it (the local file system embeds one and
// turns to the helper daemon only when it is refused), and the helper daemon gives every client
// connection an instance of its own. A file system for mounted shares derives from it and changes only
// the path translation `localPath` and a few object operations; every file operation reaches a
// subclass only through `localPath` and the virtual operations it calls.
//
// What every file operation shares:
//   - It first examines the volume of the location once per set-up (`checkVolume`); until then, and on
//     every volume that is not "hfs", `capabilities` answers 0x104400. A failed examination fails the
//     operation ("cannot statfs for mount point: %s") and is tried again by the next one.
//   - Its path arguments go through `localPath`; no operation follows a symbolic link at the end of its
//     path (a link there is described, refused, or removed itself), and descriptors are never
//     inherited by child processes.
//   - A failed system call fills the status by the errno rule: the operation's text, then
//     " (<system text> (error <n>))"; access-denied for EPERM/EACCES, network for the connection
//     errors, disk-full for ENOSPC.
//   - Operations on paths that the engine repeats over network volumes run in a reconnect loop
//     (category "command"): a failure with the network or relogin flag is retried, first at once, then
//     after 2, 4, 8 ... seconds (plus up to 2, at most 120), announced to the feedback as
//     "Connection closed due to network problem %s, will reconnect (%s)"; when the retry policy's limit
//     is reached the failure gets the no-retry flag and "..., will NOT reconnect" is announced. Each
//     retry first closes every handle the calling thread holds on this object.
//   - An operation refused with EPERM because of the immutable or append-only flag of its item or its
//     folder is tried again after lifting those flags, and the flags are set again afterwards (also
//     after a failure; after a delete only the folder's flags, the item being gone).
//   - Handles: two tables (files, folders), numbers from 0 each; an entry remembers its opening thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <dirent.h>

#include <atomic>
#include <functional>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/CHandleStorage.h"
#include "foundation/CTyCriticalSection.h"

struct stat;

// An open folder: the directory stream and the folder path as the caller passed it to `openFolder`.
struct SUnixFolderHandle {
  DIR* dir = nullptr;
  TString path;
  // The names listFolder left out (not files, folders or links), until leftOutOfListing takes them;
  // shared by the handle table's copies.
  std::shared_ptr<std::vector<TString>> leftOut;
};

class CUnixFileSystem : public CBaseFileSystem {
 public:
  CUnixFileSystem();
  // Closes every handle still open (results dropped).
  ~CUnixFileSystem() override;

  // Closes and forgets any handle still open, forgets the volume examination, then the root `setup`.
  void setup(const CStorageLocation& location, const TString& user, const TString& password) override;
  // 0x104000 once the location's volume was examined and found to be "hfs"; else 0x104400. Never
  // examines the volume itself.
  uint32_t capabilities() override;
  // Marks the volume as examined without examining it (no statfs); the answer of `capabilities` stays.
  void setTested() override;
  void destroyThread(EErrorCode& status) override;
  // Resets the retry policy, forgets the volume examination and closes every handle of every thread.
  void destroy(EErrorCode& status) override;
  CBaseFileSystem* clone() override;
  // Sets or clears what keepNewItemsPrivate sets, for a server that makes items for clients who ask
  // for either (wardend, request by request). Only on the thread that uses the object.
  void setNewItemsPrivate(bool closed) { m_bnewItemsPrivate = closed; }

  void openFile(const TString& path, bool read, bool overwrite, bool resume, bool forced, int64_t offset,
                int32_t& handle, EErrorCode& status) override;
  void closeFile(const int32_t& handle, bool sync, EErrorCode& status) override;
  void flushFolder(const TString& path, EErrorCode& status) override;
  void seekFile(const int32_t& handle, int64_t position, EErrorCode& status) override;
  void readFile(const int32_t& handle, int32_t size, TString& data, bool& endOfFile, EErrorCode& status) override;
  void writeFile(const int32_t& handle, const TString& data, EErrorCode& status) override;
  void copyFile(const int32_t& source, const int32_t& target, int32_t blockSize, bool& finished,
                EErrorCode& status) override;
  // Always fails: "CUnixFileSys setStatNode  not implemented".
  void setStatNode(const int32_t& handle, const SNode& node, EErrorCode& status) override;
  void openFolder(const TString& path, int32_t& handle, EErrorCode& status) override;
  // Besides ".", ".." the name "._" is left out; entries that are not files, folders or links are
  // skipped (they count against the request size). A folder whose only entry is ".autodiskmounted"
  // is a volume still being mounted and fails ("Volume %s is being mount, ...").
  void listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names, bool& finished,
                  EErrorCode& status) override;
  // The entries listFolder skipped, as the base class describes.
  void leftOutOfListing(const int32_t& handle, list<TString>& names, EErrorCode& status) override;
  void closeFolder(const int32_t& handle, EErrorCode& status) override;
  void closeHandles(int32_t thread, EErrorCode& status) override;
  void statNodeForced(const TString& path, SNode& node, bool& exists, bool forced, EErrorCode& status) override;
  void statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) override;
  // One status look (and a link's target): the rights come from the look statNode makes.
  void statNodeRights(const TString& path, SNode& node, bool& exists, SAttributes& rights,
                      EErrorCode& status) override;
  void createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) override;
  void createLink(const TString& path, const TString& target, int32_t options, EErrorCode& status) override;
  void statLinkTarget(const TString& path, TString& target, int32_t& options, EErrorCode& status) override;
  void deleteFile(const TString& path, bool mustExist, EErrorCode& status) override;
  void deleteNode(const TString& path, bool mustExist, EErrorCode& status) override;
  void renameNode(const TString& source, const TString& target, EErrorCode& status) override;
  // The node keys, each from the node itself: "attr_linktarget" only for a link (its length counts a
  // closing NUL), "attr_btime" only where the file system keeps a birth time, "attr_acl" only for a
  // node with an ACL (the text of platform/acltext.h), "attr_stflags" in the mapping of
  // platform/fileflags.h. The extended-attribute map leaves out the attributes that hold the ACL. A
  // volume that refuses to list attributes keeps none, unless its type is "hfs"; an attribute gone
  // between listing and reading is skipped, with one warning (message kind 0) per object.
  void getAttr(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  // One status look, and a link's target: no extended attributes, no access control list.
  void getRights(const TString& path, SAttributes& attributes, EErrorCode& status) override;
  // Applies, in this order so that a lock among the flags comes last: extended attributes, the ACL,
  // owner and group (only both together, and only when they differ from the node's), the permission
  // bits (never for a link, which has none of its own here), the birth time (this system cannot set
  // one, so it is checked and skipped), modification and access time, and the flags (never
  // compressed; on the volume of "/" never restricted or no-unlink). A refusal caused by the node's
  // lock is retried with the lock lifted, and the lock is put back.
  void setAttr(const TString& path, const SAttributes& attributes, EErrorCode& status) override;
  // Devices come in the 32-bit form `statNode` gives a node's device; a mount point that cannot be
  // examined is left out of both lists. The mount table read is the system's, or the one of
  // setMountTablePath.
  void getMountPoints(const TString& root, list<TString>& mountPoints, list<int32_t>& devices,
                      EErrorCode& status) override;
  // A partition scheme that cannot be found is described in "part_scheme_err"; it does not fail the
  // call. On failure the caller's map is left as it was.
  void statMountPoint(const TString& path, map<TString, TString>& attributes, EErrorCode& status) override;
  void truncateFile(const TString& path, int64_t size, EErrorCode& status) override;
  void tmpFolder(const TString& templatePath, TString& folder, EErrorCode& status) override;
  // The descriptor walk (setOwnerByDescriptors in filesystem/nodeoperations.h); always handled.
  void setOwnerTree(const TString& path, int32_t owner, int32_t group, bool& handled, EErrorCode& status) override;
  // Whether `path` exists now.
  void ready(const TString& path, bool& ready, EErrorCode& status) override;
  // Creates "dev" (mode 0555, owner and group of the system's "/dev") on the volume, copies each system
  // folder the volume lacks from `sourceRoot` ("" is the running system) without its contents, then
  // runs the start-up tool (platform/toolpaths.h), whose printed text is the failure ("cannot bless os x
  // volume, error %s"); a tool still running after about five seconds counts as success. The first
  // failing step ends the operation; what it made stays.
  void makeBootable(const TString& volume, const TString& sourceRoot, EErrorCode& status) override;
  // Switches the ownership setting of the volume that holds the path on (enableVolumeOwnership,
  // foundation/systeminfo.h) and gives its system folders the owner of "/dev"; the system's own volume
  // is left alone, and a volume whose setting is on is only reported ("volume %s already respect
  // ownership"). A refused switch in a process without root rights carries the access-denied flag.
  void respectOwnership(const TString& volume, EErrorCode& status) override;

  // Whether `getAttr` lists the extended attributes of the local path `local`. Always here; a share
  // file system answers false for a mount that cannot list them.
  virtual bool listsExtendedAttributes(const char* local);

  // The local path for a path of this file system, with the object's feedback. Here the path itself
  // (status cleared); a share file system answers the path inside its mount point and may fail.
  virtual TString localPath(const TString& path, COperationFeedback* feedback, EErrorCode& status);
  // The mount table getMountPoints reads from now on (/proc/self/mountinfo's form); empty: the
  // system's. Tests give a fixture table. Kept by clone. Call it before the object is shared.
  void setMountTablePath(const std::string& tablePath) { m_mountTablePath = tablePath; }

 protected:
  // One attempt of an operation's system-call step; it fills the status and answers the errno of its
  // failure (0 on success, and for failures that no errno explains).
  using TStep = std::function<int(EErrorCode& status)>;

  // Where a flag word is read and written: `name` relative to the folder descriptor `dirFd` (AT_FDCWD
  // for a plain path; an empty name means the descriptor's own folder). `shown` is the path the
  // messages name.
  struct SFlagTarget {
    int dirFd;
    TString name;
    TString shown;
  };

  // statNode's look at one item: lstat of `item` into `st`, then the node record and `exists` from it
  // (nothing there: exists false, type node_node). Answers whether `st` holds the item's status; a
  // failure other than a missing item goes to `s` ("cannot stat file %s"), which is cleared otherwise.
  static bool lookAtNode(const char* item, struct stat& st, SNode& node, bool& exists, EErrorCode& s);

  // The lazy examination of the location's volume; see the class comment. Holds m_volumeLock while it
  // runs, so concurrent first operations wait for one examination.
  void checkVolume(EErrorCode& status);

  // The frame of a path operation: `checkVolume`, then `localPath` of `path` into `local` (a failure
  // gets `prefix` in front). Answers false when the operation must end.
  bool beginOperation(const TString& path, const char* prefix, TString& local, EErrorCode& status);

  // Runs `step` until it succeeds or fails for good, retrying failures with the network or relogin
  // flag as the class comment says. Protected so that subclasses (and tests) can run their own steps
  // through it.
  void reconnectLoop(const std::function<void(EErrorCode& status)>& step, EErrorCode& status);

  // Reads the item's flags; clears the bits of `clearMask` and sets those of `setMask`. `clearedBits`
  // are the bits of the clear mask the item had (0 on any failure). Fails as "cannot stat file %s" or
  // "cannot chflags for %s".
  void changeFileFlags(const TString& path, uint32_t clearMask, uint32_t setMask, uint32_t& clearedBits,
                       EErrorCode& status);
  void changeFileFlagsAt(const SFlagTarget& target, uint32_t clearMask, uint32_t setMask, uint32_t& clearedBits,
                         EErrorCode& status);

  // The flag-lifting retry around `step` for the item `item` in the folder `parent`. With `itemGone`
  // (deletes) the item's flags are not set again after a success.
  void liftFlagsAndRun(const SFlagTarget& item, const SFlagTarget& parent, bool itemGone, const TStep& step,
                       EErrorCode& status);
  // The same for a plain local path and its parent folder.
  void liftFlagsAndRun(const TString& localItem, bool itemGone, const TStep& step, EErrorCode& status);

  // Closes and forgets every handle of both tables without reporting anything.
  void discardAllHandles();

  // Removes the item `name` in the folder `dirFd` (shown as `shown`) of node type `type` (a folder with
  // everything in it), each item with its own flag-lifting retry. Works from descriptors only, so a
  // folder swapped for a link meanwhile is refused, not followed.
  void deleteAt(int dirFd, const TString& name, const TString& shown, int type, EErrorCode& status);
  // Removes everything inside the open folder `dirFd` (shown as `shown`), depth first.
  void deleteFolderContents(int dirFd, const TString& shown, EErrorCode& status);
  // One attempt of the link-safe removal of `name` in the folder `dirFd` (AT_FDCWD: `name` is a path),
  // shown as `shown`: a folder's contents first, through its descriptor (deleteFolderContents), then
  // the item. A TStep: answers the errno of a failed removal, 0 otherwise.
  int removeAt(int dirFd, const char* name, const TString& shown, bool folder, EErrorCode& status);

  CHandleStorage<int> m_files;
  CHandleStorage<SUnixFolderHandle> m_folders;
  CTyCriticalSection m_volumeLock;
  bool m_volumeChecked = false;
  bool m_hfsVolume = false;
  bool m_xattrWarned = false;
  // The note that the volume cannot flush folders was sent to the feedback (once per `setup`).
  std::atomic<bool> m_folderFlushWarned{false};
  int32_t m_rootDevice = -1;
 private:
  std::string m_mountTablePath;  // empty: the system's mount table
};
