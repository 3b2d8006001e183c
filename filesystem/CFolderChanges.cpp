#include "filesystem/CFolderChanges.h"

#include "foundation/pathutil.h"

bool CFolderChanges::rootCoversAll() {
  if (!m_fullChange) return false;
  CTyLockGuard root(m_rootLock);
  return m_root.m_recursively;
}

SChangesFolder* CFolderChanges::provideFolder(const TString& folderPath) {
  SChangesFolder* folder = &m_folder;
  if (isRootPath(folderPath)) return folder;
  TString rest = folderPath;
  while (!rest.isEmpty() && rest != "/") {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    // Under the folder's own lock: its items' flags are written by whoever holds that lock, and a
    // reader of its folder map may hold only that lock.
    CTyLockGuard guard(folder->m_lock);
    const SChangesNode* item = folder->m_nodes.lookup(component);
    if (item && item->m_recursively) return nullptr;
    folder = &folder->m_folders[component];
    rest = remainder;
  }
  return folder;
}

SChangesNode* CFolderChanges::lockParentFolder(const TString& path, CTyCriticalSection*& heldFolder) {
  // The held lock goes before the tree lock is taken: a caller that waited for the tree while holding a
  // folder lock could deadlock with one that holds the tree and waits for that folder.
  if (heldFolder) {
    heldFolder->unlock();
    heldFolder = nullptr;
  }
  CTyLockGuard tree(m_treeLock);
  if (rootCoversAll()) return nullptr;
  if (isRootPath(path)) {
    m_rootLock.lock();
    heldFolder = &m_rootLock;
    m_fullChange = true;
    return &m_root;
  }
  TString name = lastPathComponent(path);
  SChangesFolder* folder = provideFolder(parentFolder(path));
  if (!folder) return nullptr;
  folder->m_lock.lock();
  heldFolder = &folder->m_lock;
  return &folder->m_nodes[name];
}

bool CFolderChanges::isPathChanged(const TString& path) {
  CTyLockGuard tree(m_treeLock);
  if (rootCoversAll()) return true;
  if (isRootPath(path)) return true;

  // The parent's components: a recursively reported folder on the way covers the path.
  const TString name = lastPathComponent(path);
  TString rest = parentFolder(path);
  SChangesFolder* folder = &m_folder;
  bool reachedParent = true;
  while (!rest.isEmpty() && rest != "/") {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    CTyLockGuard guard(folder->m_lock);
    const SChangesNode* item = folder->m_nodes.lookup(component);
    if (item && item->m_recursively) return true;
    SChangesFolder* next = folder->m_folders.lookup(component);
    if (!next) {
      reachedParent = false;
      break;
    }
    folder = next;
    rest = remainder;
  }
  if (reachedParent) {
    CTyLockGuard guard(folder->m_lock);
    if (folder->m_nodes.lookup(name)) return true;
  }

  // Changes reported below the path: every component has a folder record.
  folder = &m_folder;
  rest = path;
  while (!rest.isEmpty() && rest != "/") {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    CTyLockGuard guard(folder->m_lock);
    SChangesFolder* next = folder->m_folders.lookup(component);
    if (!next) return false;
    folder = next;
    rest = remainder;
  }
  return true;
}

void CFolderChanges::clear() {
  CTyLockGuard tree(m_treeLock);
  CTyLockGuard root(m_rootLock);
  waitForChangesTree(m_folder);
  m_root.m_recursively = false;
  m_folder.m_folders.removeAll();
  m_folder.m_nodes.removeAll();
  m_fullChange = false;
}

bool CFolderChanges::isEmpty() {
  CTyLockGuard tree(m_treeLock);
  CTyLockGuard root(m_rootLock);
  return !m_fullChange && m_folder.m_nodes.count() == 0 && m_folder.m_folders.count() == 0;
}

void waitForChangesTree(SChangesFolder& folder) {
  folder.m_lock.lock();
  folder.m_lock.unlock();
  for (auto& entry : folder.m_folders) waitForChangesTree(entry.m_value);
}
