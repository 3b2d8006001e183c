// The cloud base's operations on items: stat, folder listings, create, delete, rename, copy.
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "storage/cloud/CGoogleDriveFileSystem.h"

namespace {

// The pointer is taken by reference and nulled, so a second call does nothing and the same
// variable can serve a later lookup. Null is accepted, which lets callers release right after a
// lookup whether or not it left a folder locked.
void unlockFolder(SCBFolder*& folder) {
  if (folder) folder->lock.unlock();
  folder = nullptr;
}

// A handle lookup for a folder operation: a number never issued fails with the table's own text, a
// number of another thread with `prefix` in front.
bool folderRecord(CHandleStorage<CAutoRefPtr<SCBFolderHandle>>& table, int32_t handle,
                  CAutoRefPtr<SCBFolderHandle>& record, const char* prefix, EErrorCode& status) {
  const EHandleLookup found = table.provideHandle(handle, record, status);
  if (found == handle_foreign) status.addPrefix(prefix);
  return found == handle_found;
}

// Hands `take` the listing's entries from its position on, at most `requestSize` of them, and moves
// the position past them. True when the listing has no entry left.
template <typename TTake>
bool takeEntries(SCBFolderHandle& record, int32_t requestSize, TTake take) {
  // The position is a count, not an iterator, so each call walks from the head again. With five
  // entries, position 2 and a request size of 2, two are skipped, the third and fourth are handed
  // out, the position becomes 4 and the result is false; the next call hands out the fifth and
  // returns true. A size of zero or less hands out nothing.
  int32_t skipped = 0;
  auto entry = record.entries.begin();
  for (; entry != record.entries.end() && skipped < record.position; ++entry) ++skipped;
  for (int32_t taken = 0; entry != record.entries.end() && taken < requestSize; ++entry, ++taken) {
    take(*entry);
    ++record.position;
  }
  return entry == record.entries.end();
}

}  // namespace

// A folder path written with a closing slash is looked up as the same item as one without it. The
// id that statItem finds is not passed on to the caller.
void CGoogleDriveFileSystem::statNode(const TString& path, SNode& node, bool& exists, EErrorCode& status) {
  TString working;
  workingPath(withoutTrailingSlash(path), working, status);
  if (status.isFailure()) return;
  TString id;
  statItem(working, node, exists, id, status);
}

// ---- folder listings ----------------------------------------------------------------------------------

void CGoogleDriveFileSystem::openFolder(const TString& path, int32_t& handle, EErrorCode& status) {
  TString working;
  workingPath(path, working, status);
  if (status.isFailure()) return;
  bool missing = false;
  SCBFolder* folder = nullptr;
  SCBFolder* locked = nullptr;
  TString id;
  resolveFolder(working, missing, folder, locked, id, status);
  if (status.isFailure()) {
    unlockFolder(locked);
    return;
  }
  if (missing) {
    status.setFailuref("cannot open folder, %s does not exist", working.c_str());
    return;
  }
  CAutoRefPtr<SCBFolderHandle> record(new SCBFolderHandle);
  // The entries are copied while the folder's lock is held. From here on the handle reads its own
  // copy, so later changes to the cached folder neither show up in a running listing nor disturb
  // its position.
  for (auto& node : folder->items) record->entries.addTail(SCBListItem{node.m_key, node.m_value.node});
  unlockFolder(locked);
  handle = m_folderHandles.addHandle(record);
  status.clear();
}

// Each call empties `names` first, so the caller gets one batch at a time and has to collect them
// itself until `finished` is true. When the handle lookup fails, `names` and `finished` keep their
// old values.
void CGoogleDriveFileSystem::listFolder(const int32_t& handle, int32_t requestSize, list<TString>& names,
                                        bool& finished, EErrorCode& status) {
  CAutoRefPtr<SCBFolderHandle> record;
  if (!folderRecord(m_folderHandles, handle, record, "cannot list folder, ", status)) return;
  names.removeAll();
  finished = takeEntries(*record, requestSize, [&](const SCBListItem& entry) { names.addTail(entry.name); });
  status.clear();
}

// The node data comes from the copy made when the folder was opened, so it can be older than the
// cache. The position is shared with listFolder: a batch taken by one method is not given again by
// the other on the same handle.
void CGoogleDriveFileSystem::listFolderStat(const int32_t& handle, const TString&, int32_t requestSize,
                                            list<SNameNode>& items, bool& finished, EErrorCode& status) {
  CAutoRefPtr<SCBFolderHandle> record;
  if (!folderRecord(m_folderHandles, handle, record, "cannot list folder, ", status)) return;
  items.removeAll();
  finished = takeEntries(*record, requestSize, [&](const SCBListItem& entry) {
    SNameNode item;
    item.name = entry.name;
    item.node = entry.node;
    // A name counts as hidden when it starts with a dot and has something after it: ".git" is
    // hidden, a lone "." is not.
    item.hidden = item.name.length() > 1 && item.name[0] == '.';
    items.addTail(item);
  });
  status.clear();
}

void CGoogleDriveFileSystem::closeFolder(const int32_t& handle, EErrorCode& status) {
  m_folderHandles.removeHandle(handle, status);
  if (status.isFailure()) status.addPrefix("cannot close web dav folder, ");
}

// ---- creating -----------------------------------------------------------------------------------------

void CGoogleDriveFileSystem::createFolder(const TString& path, bool& alreadyExisted, EErrorCode& status) {
  TString working;
  workingPath(path, working, status);
  if (status.isFailure()) return;
  const TString parentUrl = parentFolder(working);
  const TString name = lastPathComponent(working);
  // A retry that finds the folder after a create request went out made it itself.
  bool existedFirst = true;
  retryRequest(
      [&](CHttpDialog*& sent, EErrorCode& status) {
        // Creations in one parent take turns, and each looks at the cache again once it has its turn:
        // two threads never create two folders of one name (a listing would later meet both).
        CTyLockGuard creating(creationLock(m_storageLocation.itemPath(parentUrl)));
        // Declared after the creation lock and so destroyed before it: the guard has finished with
        // the cache by the time the next creation under this parent gets its turn.
        CCBFailureGuard guard(m_cache, status);
        alreadyExisted = false;
        SNode node;
        bool exists = false;
        TString id;
        TString parentId;
        SCBFolder* parent = nullptr;
        SCBFolder* locked = nullptr;
        lookupItem(working, node, exists, id, parentId, parent, locked, status);
        // The creation lock keeps other creations out; the parent's own lock is not held across the
        // request, so the parent stays readable meanwhile.
        const bool haveParent = parent != nullptr;
        unlockFolder(locked);
        if (status.isSuccess()) {
          // The order of the cases matters: an existing folder is a success, then a missing parent
          // is reported, and only then does an item of another type under this name count as a
          // conflict.
          if (exists && node.type == node_folder) {
            // If the first attempt finds the folder, this gives true. If the first attempt sent a
            // create request and failed, and the second finds the folder, `existedFirst` is
            // already false and the caller is told that the folder is new.
            alreadyExisted = existedFirst;
          } else if (!haveParent) {
            status.setFailuref("cannot create folder, folder %s does not exist", parentUrl.c_str());
          } else if (exists) {
            status.setFailuref("cannot create folder, item %s already exist", working.c_str());
          } else {
            guard.arm(parentUrl, false);
            CHttpDialog* dialog = acquireDialog(m_storageLocation.itemServer(working), status);
            if (dialog) {
              // Cleared before the request, not after its success, because a request that ends in
              // an error may still have made the folder.
              existedFirst = false;
              SCBItem created;
              createFolderItem(dialog, {working, name, parentId}, created, alreadyExisted, status);
              sent = dialog;
              if (status.isSuccess()) {
                SNode ignoredNode;
                bool ignoredExists = false;
                TString ignoredId, ignoredParentId;
                // The folder exists on the server by now, so trouble in this lookup goes into a
                // status of its own and does not turn the creation into a failure.
                EErrorCode scratch;
                lookupItem(working, ignoredNode, ignoredExists, ignoredId, ignoredParentId, parent, locked, scratch);
                // Only a filled listing gets the new entry; one that is not filled is left alone.
                if (scratch.isSuccess() && parent && parent->filled) parent->items[name] = created;
                unlockFolder(locked);
                // The new folder is known to be empty: listing it needs no request. One the service
                // reports as already there (made by another client) is listed when it is needed.
                if (!alreadyExisted) {
                  SCBFolder* fresh = nullptr;
                  {
                    CTyLockGuard tree(m_cache.m_treeLock);
                    fresh = m_cache.folderFor(m_storageLocation.itemPath(working));
                    // The folder's lock is taken before the tree lock is given up. In between,
                    // another thread holding the tree lock could otherwise remove the folder this
                    // pointer refers to.
                    fresh->lock.lock();
                  }
                  // The cache may still hold entries under this path from an earlier folder. They
                  // have to go before `filled` is set, or they would be listed as contents of the
                  // new one.
                  fresh->items.removeAll();
                  fresh->filled = true;
                  fresh->lock.unlock();
                }
              }
            }
          }
        }
      },
      status);
}

// ---- deleting -----------------------------------------------------------------------------------------

void CGoogleDriveFileSystem::deleteFile(const TString& path, bool mustExist, EErrorCode& status) {
  TString working;
  workingPath(path, working, status);
  if (status.isFailure()) return;
  // Set once a delete request may have gone out: a retry that no longer finds the file succeeds.
  bool tried = false;
  retryRequest(
      [&](CHttpDialog*& sent, EErrorCode& status) {
        CCBFailureGuard guard(m_cache, status);
        SNode node;
        bool exists = false;
        TString id;
        statItem(working, node, exists, id, status);
        if (status.isSuccess()) {
          if (!exists) {
            // With `mustExist` false a missing file is a success, and no delete request is sent
            // for it.
            if (mustExist && !tried) status.setFailuref("cannot delete file %s, file does not exist", working.c_str());
          } else {
            guard.arm(parentFolder(working), false);
            CHttpDialog* dialog = acquireDialog(m_storageLocation.itemServer(working), status);
            tried = true;
            if (dialog) {
              bool finished = false;
              map<TString, SCBItem> scratch;
              deleteItem(dialog, working, id, true, finished, scratch, status);
              sent = dialog;
              // A file has to be gone after a single deleteItem call, as there is no loop here to
              // go on with; deleteNode has one for folders.
              if (status.isSuccess() && !finished)
                status.setFailuref("delete object %s should be always finished", path.c_str());
            }
          }
        }
      },
      status);
  if (status.isFailure()) return;
  SNode node;
  bool exists = false;
  TString id, parentId;
  SCBFolder* parent = nullptr;
  SCBFolder* locked = nullptr;
  // This lookup serves to reach the parent's listing with its lock held, so that the name can be
  // taken out of it; the lock is released through `locked` afterwards.
  lookupItem(working, node, exists, id, parentId, parent, locked, status);
  if (status.isSuccess() && parent && parent->filled) parent->items.removeKey(lastPathComponent(working));
  unlockFolder(locked);
}

// Works out the type first: files are passed to deleteFile, folders are deleted in as many
// deleteItem calls as it takes, and the cache is put right only after the last one.
void CGoogleDriveFileSystem::deleteNode(const TString& path, bool mustExist, EErrorCode& status) {
  TString working;
  workingPath(path, working, status);
  if (status.isFailure()) return;
  SNode node;
  bool exists = false;
  TString id;
  statItem(working, node, exists, id, status);
  if (status.isFailure()) return;
  if (!exists) {
    if (mustExist) status.setFailuref("cannot delete node %s, file does not exist", working.c_str());
    return;
  }
  if (node.type == node_file) {
    // The caller's own path is passed, not `working`, because deleteFile does the conversion
    // itself.
    deleteFile(path, mustExist, status);
    return;
  }
  // One guard spans the whole loop, so a failure in a later step is covered too, when part of the
  // folder may already be deleted. Being declared before the tree lock below, it is destroyed
  // after that lock is released.
  CCBFailureGuard guard(m_cache, status);
  guard.arm(parentFolder(working), true);
  // `scratch` and `finished` live outside the loop and the retries: each deleteItem call receives
  // what the one before left in them. Creating them anew per step would lose that progress.
  map<TString, SCBItem> scratch;
  bool finished = false;
  while (!finished) {
    retryRequest(
        [&](CHttpDialog*& sent, EErrorCode& status) {
          CHttpDialog* dialog = acquireDialog(m_storageLocation.itemServer(working), status);
          if (!dialog) return;
          deleteItem(dialog, working, id, false, finished, scratch, status);
          sent = dialog;
        },
        status);
    if (status.isFailure()) return;
  }
  const TString item = m_storageLocation.itemPath(working);
  CTyLockGuard tree(m_cache.m_treeLock);
  SCBFolder* parent = m_cache.findFolder(parentFolder(item));
  if (parent) {
    // The tree lock comes first and the folder's lock second, the same order as in createFolder
    // and followInCache. The folder's lock ends with this block, before removeNode runs.
    CTyLockGuard parentLock(parent->lock);
    parent->items.removeKey(lastPathComponent(item));
  }
  m_cache.removeNode(item, false);
}

// Works from the id alone: there is no lookup beforehand and the cache is neither guarded nor
// updated, so a cached listing that names the item still does so afterwards. With no path to
// derive a server from, the dialog is asked for by the API host.
void CGoogleDriveFileSystem::deleteItemById(const TString& id, bool isFile, EErrorCode& status) {
  map<TString, SCBItem> scratch;
  bool finished = false;
  while (!finished) {
    retryRequest(
        [&](CHttpDialog*& sent, EErrorCode& status) {
          CHttpDialog* dialog = plainDialog(apiHost(), status);
          if (!dialog) return;
          deleteItem(dialog, TString(), id, isFile, finished, scratch, status);
          sent = dialog;
        },
        status);
    if (status.isFailure()) return;
  }
}

// ---- moving and copying -------------------------------------------------------------------------------

void CGoogleDriveFileSystem::clearTarget(const char* operation, const TString& from, const TString& to,
                                         const TString& target, TString& targetParentId, EErrorCode& status) {
  // A target that does not exist is fine here, hence `mustExist` is false. `target` is the
  // caller's path, which deleteNode converts itself, while `to` is already converted.
  deleteNode(target, false, status);
  if (status.isFailure()) return;
  SNode node;
  bool exists = false;
  TString id;
  SCBFolder* parent = nullptr;
  SCBFolder* locked = nullptr;
  // This has to follow the deletion: it fetches the parent's id for the move or copy request and
  // also checks that nothing stands at the destination any more.
  lookupItem(to, node, exists, id, targetParentId, parent, locked, status);
  const bool haveParent = parent != nullptr;
  unlockFolder(locked);
  if (status.isFailure()) return;
  if (!haveParent) {
    status.setFailuref("cannot %s node %s to %s, dst folder does not exist", operation, from.c_str(), to.c_str());
  } else if (exists) {
    status.setFailuref("cannot %s node %s to %s, dst item already exist", operation, from.c_str(), to.c_str());
  }
}

// Example: /a/x moves to /b/y. With both parents cached, x leaves the one and y enters the other;
// if x is a file and both listings are filled, that is all, otherwise both are dropped. With only
// /a cached, x is taken out and /a is dropped. With only /b cached, it is marked as not filled. A
// copy with only the source's parent cached changes nothing.
void CGoogleDriveFileSystem::followInCache(const TString& from, const TString& to, bool moved) {
  const TString fromName = lastPathComponent(from);
  const TString sourceKey = parentFolder(m_storageLocation.itemPath(from));
  const TString targetKey = parentFolder(m_storageLocation.itemPath(to));
  // Under the tree lock, each parent's lock is taken on its own, one after the other: folder locks are
  // taken from the root down only, and the two parents may stand in either order (or be one folder);
  // either may not be cached.
  CTyLockGuard tree(m_cache.m_treeLock);
  SCBFolder* source = m_cache.findFolder(sourceKey);
  SCBFolder* target = m_cache.findFolder(targetKey);
  // A file followed into the destination's listing leaves both listings right: nothing below either
  // parent names it, so they stay cached (a file published by rename costs no listing).
  bool fileFollowed = false;
  if (source && target) {
    SCBItem copy;
    bool found = false;
    bool sourceFilled = false;
    {
      CTyLockGuard sourceLock(source->lock);
      const SCBItem* entry = source->items.lookup(fromName);
      if (entry) {
        // Copied by value, because the entry is gone after removeKey and is needed again once this
        // lock has been released. Within one folder, source and target are the same object, and
        // holding both locks would mean locking it twice.
        copy = *entry;
        found = true;
        if (moved) source->items.removeKey(fromName);
      }
      sourceFilled = source->filled;
    }
    if (found) {
      CTyLockGuard targetLock(target->lock);
      target->items[lastPathComponent(to)] = copy;
      fileFollowed = copy.node.type == node_file && sourceFilled && target->filled;
    }
  } else if (source && moved) {
    CTyLockGuard sourceLock(source->lock);
    source->items.removeKey(fromName);
  } else if (target) {
    CTyLockGuard targetLock(target->lock);
    // The entry to add is not known here, so the listing can no longer pass for complete.
    target->filled = false;
  }
  if (fileFollowed) return;
  if (source && (target || moved)) m_cache.removeNode(sourceKey, true);
  // Removal goes by key, not by pointer: `target` may be the source folder itself or lie below it,
  // and so may no longer be valid after the first removal.
  if (source && target) m_cache.removeNode(targetKey, true);
}

void CGoogleDriveFileSystem::renameNode(const TString& source, const TString& target, EErrorCode& status) {
  TString from, to;
  workingPath(source, from, status);
  if (status.isFailure()) return;
  workingPath(target, to, status);
  if (status.isFailure()) return;
  // Set once a move request may have gone out: a retry that no longer finds the source looks for it
  // at the destination.
  bool tried = false;
  retryRequest(
      [&](CHttpDialog*& sent, EErrorCode& status) {
        CCBFailureGuard sourceGuard(m_cache, status);
        CCBFailureGuard targetGuard(m_cache, status);
        SNode node;
        bool exists = false;
        TString sourceId, sourceParentId;
        SCBFolder* parent = nullptr;
        SCBFolder* locked = nullptr;
        lookupItem(from, node, exists, sourceId, sourceParentId, parent, locked, status);
        unlockFolder(locked);
        // Example: the first attempt moves the item but its reply is lost. The second finds no
        // source, finds the item at the destination and ends successfully without another move.
        // clearTarget must not be reached on this path, since it would delete the item just moved.
        if (status.isSuccess() && !exists && tried) {
          SNode targetNode;
          bool targetExists = false;
          TString targetId, targetParentId;
          lookupItem(to, targetNode, targetExists, targetId, targetParentId, parent, locked, status);
          const bool haveParent = parent != nullptr;
          unlockFolder(locked);
          if (status.isSuccess() && !haveParent) {
            status.setFailuref("cannot rename node %s to %s, dst folder does not exist", from.c_str(), to.c_str());
          } else if (status.isSuccess() && !targetExists) {
            status.setFailuref("cannot rename node %s to %s, src and dst does not exist", from.c_str(), to.c_str());
          }
        } else if (status.isSuccess() && !exists) {
          status.setFailuref("cannot rename node %s to %s, src does not exist", from.c_str(), to.c_str());
        } else if (status.isSuccess()) {
          TString targetParentId;
          // Runs only once the source has been found, so a rename with a missing source does not
          // cost the caller what stands at the destination.
          clearTarget("rename", from, to, target, targetParentId, status);
          if (status.isSuccess()) {
            sourceGuard.arm(parentFolder(from), true);
            targetGuard.arm(parentFolder(to), true);
            CHttpDialog* dialog = plainDialog(m_storageLocation.itemServer(to), status);
            tried = true;
            if (dialog) {
              moveItem(dialog, from, to, sourceId, lastPathComponent(to), targetParentId, status);
              sent = dialog;
            }
          }
        }
      },
      status);
  // Also reached when a retry found the item already moved, so the cache follows in that case as
  // well.
  if (status.isSuccess()) followInCache(from, to, true);
}

void CGoogleDriveFileSystem::copyNode(const TString& source, const TString& target, EErrorCode& status) {
  TString from, to;
  workingPath(source, from, status);
  if (status.isFailure()) return;
  workingPath(target, to, status);
  if (status.isFailure()) return;
  retryRequest(
      [&](CHttpDialog*& sent, EErrorCode& status) {
        CCBFailureGuard sourceGuard(m_cache, status);
        CCBFailureGuard targetGuard(m_cache, status);
        // Armed before the lookup, unlike in renameNode, so that a source missing from the cached
        // listing already counts as a failure the guard acts on.
        sourceGuard.arm(parentFolder(from), true);
        targetGuard.arm(parentFolder(to), true);
        SNode node;
        bool exists = false;
        TString sourceId, sourceParentId;
        SCBFolder* parent = nullptr;
        SCBFolder* locked = nullptr;
        lookupItem(from, node, exists, sourceId, sourceParentId, parent, locked, status);
        unlockFolder(locked);
        if (status.isSuccess() && !exists) {
          // A listing that is behind the server is dropped by the guard and asked again.
          status.setFailuref("cannot copy node %s to %s, src does not exist", from.c_str(), to.c_str());
          status.m_bRelogin = true;
        } else if (status.isSuccess()) {
          TString targetParentId;
          // Every attempt clears the target again. If an earlier one made the copy but failed
          // afterwards, that copy is deleted and made anew instead of being reported as an
          // existing item.
          clearTarget("copy", from, to, target, targetParentId, status);
          CHttpDialog* dialog = status.isSuccess() ? plainDialog(m_storageLocation.itemServer(to), status) : nullptr;
          if (dialog) {
            copyItem(dialog, from, to, sourceId, lastPathComponent(to), targetParentId, status);
            sent = dialog;
          }
        }
      },
      status);
  if (status.isSuccess()) followInCache(from, to, false);
}
