/*
 * Removes rules from a tree and adds wildcard patterns to the list. Removing a rule can leave
 * levels with nothing in them, so both removals also drop such levels along the path, from the
 * bottom up. m_devicesReady stays as it was.
 */
#include "engine/kit/CMatchList.h"

#include "foundation/pathutil.h"

namespace {

bool isWholeTree(const TString& path) { return path.isEmpty() || path == "/"; }

// The components of an absolute path, in order ("/a/b" -> a, b).
array<TString> componentsOf(const TString& path) {
  array<TString> parts;
  TString rest = path;
  while (!rest.isEmpty() && !(rest == "/")) {
    TString component, remainder;
    firstPathComponent(rest, component, remainder);
    if (!component.isEmpty()) parts.add(component);
    rest = remainder;
  }
  return parts;
}

bool isEmptyLevel(const SMatchFolder& folder) { return folder.m_items.count() == 0 && folder.m_folders.count() == 0; }

// Drops the levels along `parts` (the first `depth` of them) that hold nothing, from the bottom up.
void pruneEmptyLevels(SMatchFolder& root, const array<TString>& parts, uint64_t depth) {
  // Deepest first, since dropping a level may empty the one above it; for /a/b/c the order is c,
  // b, a, and the first level that still holds something ends the work.
  for (uint64_t n = depth; n > 0; --n) {
    SMatchFolder* parent = &root;
    for (uint64_t i = 0; i + 1 < n && parent; ++i) parent = parent->m_folders.lookup(parts[i].c_str());
    if (!parent) return;
    SMatchFolder* level = parent->m_folders.lookup(parts[n - 1].c_str());
    if (!level) continue;
    if (!isEmptyLevel(*level)) return;
    parent->m_folders.removeKey(parts[n - 1].c_str());
  }
}

}  // namespace

bool CMatchTree::removeOwnRule(const TString& path) {
  bool removed = false;
  removeItem(path, removed);
  if (isWholeTree(path)) m_root.m_value = -1;
  return removed;
}

void CMatchTree::removePath(const TString& path) {
  if (isWholeTree(path)) {
    m_root.m_value = -1;
    m_folder.m_items.removeAll();
    m_folder.m_folders.removeAll();
    m_matchAll = false;
    return;
  }
  const array<TString> parts = componentsOf(path);
  SMatchFolder* level = &m_folder;
  for (uint64_t i = 0; i < parts.count() && level; ++i) level = level->m_folders.lookup(parts[i].c_str());
  if (!level) return;
  // The path's own rule is an item one level up and so survives. With rules /a/b and /a/b/c,
  // removing below /a/b empties and drops level b, while level a stays because it holds item b.
  level->m_items.removeAll();
  level->m_folders.removeAll();
  pruneEmptyLevels(m_folder, parts, parts.count());
}

void CMatchList::appendRulePath(const TString& pattern, int32_t nodeType) {
  if (nodeType == node_folder) m_patterns.add(TString("/") + pattern);
  else m_patterns.add(pattern);
}
