// The folder-listing cache of the cloud back-ends: every folder a path resolution or an item operation
// has entered, each with the listing the server gave for it. Paths are resolved from the root one
// component at a time through these listings; a folder is listed from the server once and then served
// from memory until it is invalidated, removed or the cache is cleared. Names are compared byte for
// byte (letter case counts). The cache has no size limit: it grows with every folder touched.
//
// Paths given to the cache are the path parts of storage URLs ("/a/b"; "" and "/" name the root).
//
// Threads and locks: `m_treeLock` guards the shape of the tree (finding, adding and removing cached
// folders); each folder's `lock` guards its listing. A folder's lock is taken only while `m_treeLock`
// is held, and `m_treeLock` is released afterwards: a thread that holds a folder's lock knows the
// folder stays in the tree, because removing a folder waits for every lock of its sub-tree. Lock
// order: `m_treeLock`, then folder locks from the root down. Both kinds are recursive.
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// One listed item: its node facts and its identifier on the server (what the back-end's listing
// stores there; Google Drive keeps the file id, path-addressed back-ends may leave it empty). A new
// entry is type 0, time 0, size 0, device -1, with an empty id.
struct SCBItem {
  SNode node;
  TString id;
};

// One cached folder. `items` holds the folder's listing once `filled` is set; `folders` holds the
// cached sub-folders (only those a resolution or an item operation entered). The folder owns its
// sub-folders: removing an entry destroys the whole cached sub-tree below it.
struct SCBFolder {
  CTyCriticalSection lock;
  map<TString, SCBItem> items;
  map<TString, SCBFolder> folders;
  bool filled = false;
};

// Whether a name a listing brought may enter the cache: not empty, not "." or "..", no "/" and no zero
// byte. Pure; any thread.
bool isListableName(const TString& name);

class CCBCache {
 public:
  CCBCache() = default;
  CCBCache(const CCBCache&) = delete;
  CCBCache& operator=(const CCBCache&) = delete;

  // The cached folder of `path`, or null when a component on the way has no cached folder. Call it
  // with `m_treeLock` held; the result is valid while that lock or the folder's own lock is held.
  SCBFolder* findFolder(const TString& path);

  // The cached folder of `path`, creating the missing cached folders on the way (empty, not filled).
  // Never null. Call it with `m_treeLock` held, as findFolder.
  SCBFolder* folderFor(const TString& path);

  // Empties the listing of the cached folder at the path part of `url` and marks it not filled, so it
  // is listed again on next use; its cached sub-folders stay, unless `dropSubtree` is set: then they
  // are removed too (the item entry in the parent's listing stays). A folder that is not cached is
  // left alone. Takes `m_treeLock`; the calling thread must hold no folder lock.
  void invalidateFolder(const TString& url, bool dropSubtree);

  // Removes the cached sub-tree of the folder at `path` (a path part) from its parent's cached
  // folders, after waiting for every thread that holds a lock in it; unless `keepItem`, the name also
  // leaves the parent's listing. The root is never removed; a parent that is not cached is left alone.
  // Takes `m_treeLock`; the calling thread may hold locks of folders outside that sub-tree only.
  void removeNode(const TString& path, bool keepItem);

  // Forgets everything: waits for every thread that holds a folder lock, then empties the root (not
  // filled, no items, no sub-folders). Takes `m_treeLock`.
  void clear();

  // Locks (or unlocks) the folder and every cached folder below it, depth-first. Call it with
  // `m_treeLock` held.
  static void lockSubtree(SCBFolder& folder, bool lock);

  // Splits the next component off `rest`: `name` is its first component, `rest` becomes what follows
  // from the next "/" on (empty at the end). Both empty once the walk is done.
  static void nextComponent(TString& rest, TString& name);

  SCBFolder m_root;
  CTyCriticalSection m_treeLock;
};

// Empties a folder's cached listing when the operation it guards fails: when the guard ends and the
// status it watches has level 2 or more, invalidateFolder(folder, dropSubtree) runs. It watches
// nothing until `arm` names the folder. The guarding thread must hold no folder lock when the guard
// ends (declare the guard before any folder-lock holder of the same scope).
class CCBFailureGuard {
 public:
  CCBFailureGuard(CCBCache& cache, EErrorCode& status) : m_cache(cache), m_status(status) {}
  ~CCBFailureGuard() {
    if (m_barmed && m_status.isFailure()) m_cache.invalidateFolder(m_folder, m_bdropSubtree);
  }
  CCBFailureGuard(const CCBFailureGuard&) = delete;
  CCBFailureGuard& operator=(const CCBFailureGuard&) = delete;

  // `folder`: the URL (or path part) of the folder whose listing a failure makes doubtful.
  void arm(const TString& folder, bool dropSubtree) {
    m_folder = folder;
    m_bdropSubtree = dropSubtree;
    m_barmed = true;
  }
  // Watches nothing again (a failure that says nothing about the folder's listing).
  void disarm() { m_barmed = false; }

 private:
  CCBCache& m_cache;
  EErrorCode& m_status;
  TString m_folder;
  bool m_bdropSubtree = false;
  bool m_barmed = false;
};
