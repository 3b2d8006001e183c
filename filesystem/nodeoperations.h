// Small operations that work on any file system through the storage interface: making sure that a
// folder path exists, giving a folder tree a new owner, and moving an item that is in the way of a copy
// aside. The node queries `fileSize`, `isFileExist` and `isNodeExist` are non-virtual members of
// CBaseFileSystem and live in nodeoperations.cpp as well.
//
// None of them keeps state; each one runs on the calling thread, through the file system it is given
// (not owned), takes the status last and clears it on success.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"

class COperationFeedback;

// Makes sure a folder exists at `path`, creating the missing folders from the top down. Both maps of
// `attributes` are emptied and not filled. Failures: an empty path (also reached from a relative path
// whose parents run out): "cannot parse path, path is empty"; something other than a folder in the
// way: "%s is not a folder" (that item's path; only the deepest level reports it); a failing
// `statNode` or `createFolder`: "cannot make sure that folder %s exists: " in front. Folders created
// before a failure stay. A folder that another thread or process creates at the same moment is
// accepted.
void makeSureFolderExists(CBaseFileSystem* fileSystem, const TString& path, SAttributes& attributes,
                          EErrorCode& status);
// The same with a scratch attribute record.
void makeSureFolderExists(CBaseFileSystem* fileSystem, const TString& path, EErrorCode& status);

// Gives the item at `path` and, when it is a folder, everything below it (depth first, each folder
// before its contents) the owner and group, passed as signed decimal texts ("attr_owner",
// "attr_group": 4294967294 travels as "-2"). Links get the new owner on themselves; nothing is followed
// through a link. The first failure ends the walk and is returned unchanged; what was changed before
// it stays changed.
//
// A file system with a safe walk of its own (`setOwnerTree`: the Unix and the local file system) runs
// it; the others get `setAttr`, `statNode`, `openFolder` and `listFolder` (batches of 1000 names) by
// path.
void setOwnerRecursively(CBaseFileSystem* fileSystem, const TString& path, int32_t owner, int32_t group,
                         EErrorCode& status);

// The descriptor walk of the Unix file system's `setOwnerTree`: every item is reached relative to its
// already opened folder, so a folder swapped for a link during the walk cannot lead it elsewhere.
// Items already owned as asked are left untouched (so the walk succeeds without privileges when
// nothing changes), and nothing is done when the object's abilities exclude ownership. Failures read
// "cannot setAttr(lstat) file %s", "cannot set file owner and group id for %s" and "cannot list dir
// %s" (system error appended; EPERM and EACCES carry the access-denied flag).
class CUnixFileSystem;
void setOwnerByDescriptors(CUnixFileSystem* fileSystem, const TString& path, int32_t owner, int32_t group,
                           EErrorCode& status);

// Whether the item at `path` is a symbolic link to `target` (compared up to its first NUL) with
// `options` where the file system keeps them: a link made there again would be the same, so a restore
// keeps it and only writes its attributes (a link's time has no flush of its own, and a redo after a
// power cut finds the link it made with another time). A failure to look reads as false.
bool isSameLinkAt(CBaseFileSystem* fileSystem, const TString& path, const TString& target, int32_t options);

// Called after an operation that should have created an item at `path` failed with `status`: when an
// item of that name is in the way, it is moved into the folder "_files" next to it (or, on a storage
// that can rename neither files nor folders, deleted), so that the caller can try again.
//   - Nothing happens when the failure has another cause: the network, relogin, disk-full,
//     access-denied or broken-file flag, or a level with bit 0x10 (stopped) or 0x08. Nothing happens
//     either when nothing exists at the path; the caller's failure stays.
//   - Moved: the item keeps its name inside "_files", unless an earlier item already took that name
//     there; then it gets the first free "<name>_<i>" (i from 1), so nothing moved aside earlier is
//     replaced. The feedback gets "item %s already exists - move to _files" (message kind 0) and the
//     caller's status is cleared.
//   - Deleted: "item %s already exists - remove" and the status cleared; a failed deletion replaces
//     the caller's failure.
//   - A failure to look, to make "_files" or to rename gets "cannot move to _files, " in front and is
//     merged into the caller's failure (EErrorCode::add).
// feedback may be null (no message).
void moveExistingItemAside(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                           EErrorCode& status);

// Writes an item's attribute record as `setAttr` does. When that is refused for lack of rights (the
// access-denied flag: a plain account may not give an item to another account, and no helper daemon
// did it) and the record names an owner or group, the record is written again without them, so the
// item gets its modes, times and the rest. Once that succeeds the item is named, "item %s written
// without its owner %s and group %s: <the refusal>" (level 0) and as an event ("item %s: owner %s and
// group %s not given, this account may not give them"), and the status is cleared. Any other failure,
// or a failure of the second write, is returned as it stands. feedback may be null (nothing named).
void setAttrOwnerOptional(CBaseFileSystem* fileSystem, const TString& path, const SAttributes& attributes,
                          COperationFeedback* feedback, EErrorCode& status);
