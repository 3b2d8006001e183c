/*
 * Finds, merges and resets records in a tree of folder sizes, descending one path component at a
 * time.
 */
#include "engine/kit/CFolderSizes.h"

#include "foundation/pathutil.h"

namespace {

// Records found only in `to` survive, because the recursion visits just the subfolders of `from`.
void copyRecord(SSizesFolder& to, SSizesFolder& from) {
  to.m_size = from.m_size;
  for (auto& sub : from.m_sizeFolders) copyRecord(to.m_sizeFolders[sub.m_key], sub.m_value);
}

}  // namespace

SSizesFolder* CFolderSizes::folderWithPath(const TString& path) {
  SSizesFolder* folder = &m_rootSizes;
  TString rest = path;
  while (!rest.isEmpty() && rest != "/") {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    // Indexing creates a missing record with size 0, so even a plain lookup can grow the tree.
    folder = &folder->m_sizeFolders[component];
    rest = remainder;
  }
  return folder;
}

void CFolderSizes::copy(CFolderSizes& other) {
  if (this == &other) return;
  CTyLockGuard theirs(other.m_lock);
  CTyLockGuard ours(m_lock);
  copyRecord(m_rootSizes, other.m_rootSizes);
  m_flag = other.m_flag;
  m_counter = other.m_counter;
}

void CFolderSizes::clear() {
  CTyLockGuard guard(m_lock);
  m_rootSizes.m_sizeFolders.removeAll();
  m_rootSizes.m_size = 0;
  m_flag = false;
  m_counter = 0;
}
