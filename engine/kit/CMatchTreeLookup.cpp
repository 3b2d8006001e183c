/*
 * Finds the level a folder path leads to and takes single rules out of a tree. removeItem uses
 * that lookup on the parent folder to delete the item, then prunes the levels that became empty
 * along the path.
 */
#include "engine/kit/CMatchList.h"
#include "foundation/pathutil.h"

namespace {

bool hasComponent(const TString& path) { return !path.isEmpty() && path != "/"; }

bool holdsSomething(const SMatchFolder& level) { return !level.m_items.isEmpty() || !level.m_folders.isEmpty(); }

}  // namespace

const SMatchFolder* CMatchTree::folderWithPath(const TString& path) const {
  const SMatchFolder* level = &m_folder;
  TString rest = path;
  while (hasComponent(rest)) {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    level = level->m_folders.lookup(component);
    if (!level) return nullptr;
    rest = remainder;
  }
  return level;
}

SMatchFolder* CMatchTree::folderWithPath(const TString& path) {
  return const_cast<SMatchFolder*>(static_cast<const CMatchTree*>(this)->folderWithPath(path));
}

void CMatchTree::removeItem(const TString& path, bool& removed) {
  removed = false;
  if (!hasComponent(path)) {
    if (m_matchAll) {
      m_matchAll = false;
      removed = true;
    }
    return;
  }
  const int32_t slash = path.reverseFind('/');
  const TString name = slash < 0 ? path : path.mid(slash + 1, path.length() - slash - 1);
  SMatchFolder* level = folderWithPath(parentFolder(path));
  if (!level || !level->m_items.removeKey(name)) return;
  removed = true;
  bool notEmpty = false;
  pruneEmptyFolders(path, m_folder, notEmpty);
}

// With /a/b as the only rule, removing item b leaves level a empty; the recursion reports false
// for a, and the root level drops it and then reports on itself.
void CMatchTree::pruneEmptyFolders(const TString& path, SMatchFolder& level, bool& notEmpty) {
  if (hasComponent(path)) {
    TString component, rest;
    firstPathComponent(path, component, rest);
    SMatchFolder* sub = level.m_folders.lookup(component);
    if (sub) {
      pruneEmptyFolders(rest, *sub, notEmpty);
      // A sublevel that still holds something means this level does too, so the true value is
      // right for the callers further up as well.
      if (notEmpty) return;
      level.m_folders.removeKey(component);
    }
  }
  notEmpty = holdsSomething(level);
}
