/*
 * Keeps a tree of cached folder listings, walked one path component at a time from the root. The
 * tree lock guards the shape of the tree and is taken before any folder's own lock, which guards
 * that folder's contents. Removal first locks and unlocks the whole sub-tree to wait for its
 * users.
 */
#include "storage/cloud/CCBCache.h"

#include <cstring>

#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

bool isListableName(const TString& name) {
  if (name.isEmpty() || name == "." || name == "..") return false;
  // Refuses a name with a zero byte inside, where strlen stops short of the stored length.
  if (static_cast<size_t>(name.length()) != strlen(name.c_str())) return false;
  return name.find('/') < 0;
}

void CCBCache::nextComponent(TString& rest, TString& name) {
  if (rest.isEmpty() || rest == "/") {
    // An empty name is the signal that ends the path walks below.
    name = TString();
    rest = TString();
    return;
  }
  TString following;
  firstPathComponent(rest, name, following);
  rest = following;
}

SCBFolder* CCBCache::findFolder(const TString& path) {
  SCBFolder* folder = &m_root;
  TString rest = path;
  TString name;
  for (nextComponent(rest, name); !name.isEmpty(); nextComponent(rest, name)) {
    folder = folder->folders.lookup(name);
    if (!folder) return nullptr;
  }
  return folder;
}

SCBFolder* CCBCache::folderFor(const TString& path) {
  SCBFolder* folder = &m_root;
  TString rest = path;
  TString name;
  // Unlike findFolder, this walk has no null result.
  for (nextComponent(rest, name); !name.isEmpty(); nextComponent(rest, name)) folder = &folder->folders[name];
  return folder;
}

void CCBCache::lockSubtree(SCBFolder& folder, bool lock) {
  if (lock) folder.lock.lock();
  else folder.lock.unlock();
  for (auto& node : folder.folders) lockSubtree(node.m_value, lock);
}

void CCBCache::invalidateFolder(const TString& url, bool dropSubtree) {
  const TString path = urlPath(url);
  SCBFolder* folder = nullptr;
  {
    CTyLockGuard tree(m_treeLock);
    folder = findFolder(path);
    if (!folder) return;
    // Taken while the tree lock is still held, so that removeNode cannot delete the folder between
    // the lookup and the lock.
    folder->lock.lock();
  }
  folder->filled = false;
  folder->items.removeAll();
  folder->lock.unlock();
  // The folder's lock must be free by now, because removeNode locks it again. Passing true keeps
  // the folder's entry in its parent's listing.
  if (dropSubtree) removeNode(path, true);
}

void CCBCache::removeNode(const TString& path, bool keepItem) {
  const TString name = lastPathComponent(path);
  if (name.isEmpty()) return;  // the root stays
  CTyLockGuard tree(m_treeLock);
  SCBFolder* parent = findFolder(parentFolder(path));
  if (!parent) return;
  CTyLockGuard parentLock(parent->lock);
  if (!keepItem) parent->items.removeKey(name);
  SCBFolder* entry = parent->folders.lookup(name);
  if (!entry) return;
  // Waits for every thread that still works in the sub-tree; new users cannot enter it, because
  // reaching a folder takes the tree lock held here.
  lockSubtree(*entry, true);
  // Unlocked before the removal so that no lock is destroyed while held.
  lockSubtree(*entry, false);
  parent->folders.removeKey(name);
}

void CCBCache::clear() {
  CTyLockGuard tree(m_treeLock);
  lockSubtree(m_root, true);
  lockSubtree(m_root, false);
  CTyLockGuard root(m_root.lock);
  m_root.filled = false;
  m_root.items.removeAll();
  m_root.folders.removeAll();
}
