/*
 * Keeps pending folders in a tree keyed by path component and hands them out deepest first along
 * the first branch. setNextItem splits a destination into levels, and popNextItem rebuilds the
 * path on the way down through takeFirst, adding the shared m_locationPrefix. Emptied levels are
 * pruned at once, which both takeFirst and isEmpty rely on. The field functions store the nested
 * maps for the continue state.
 */
#include "engine/records/CNextItemTree.h"

#include "foundation/fieldlist.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"

namespace {

// Indexing the target creates levels it lacks, and an item present in both trees takes the
// source's values.
void mergeFolder(SNextItemFolder& target, const SNextItemFolder& source) {
  for (const auto& entry : source.m_items) target.m_items[entry.m_key] = entry.m_value;
  for (const auto& entry : source.m_folders) mergeFolder(target.m_folders[entry.m_key], entry.m_value);
}

// Levels go before items, so a folder comes out after those below it. With /a, /a/b and /a/b/c
// pending, the calls yield /a/b/c at depth 3, then /a/b, then /a.
bool takeFirst(SNextItemFolder& folder, TString& path, int32_t& depth, SNextItem& item) {
  if (!folder.m_folders.isEmpty()) {
    auto* node = folder.m_folders.first();
    // Copied because the key inside the entry goes away with removeKey, while the name is still
    // needed for that call.
    const TString name = node->m_key;
    path += "/";
    path += name;
    ++depth;
    const bool taken = takeFirst(node->m_value, path, depth, item);
    // An emptied level left here would be entered by the next call, which would then report
    // nothing pending although siblings remain.
    if (node->m_value.m_items.isEmpty() && node->m_value.m_folders.isEmpty()) folder.m_folders.removeKey(name);
    return taken;
  }
  if (folder.m_items.isEmpty()) return false;
  auto* node = folder.m_items.first();
  const TString name = node->m_key;
  item = node->m_value;
  path += "/";
  path += name;
  ++depth;
  folder.m_items.removeKey(name);
  return true;
}

}  // namespace

size_t fieldSize(const map<TString, SNextItem>& value) { return recordMapSize<TOwnFields<SNextItem>>(value); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SNextItem>& value) {
  return writeRecordMap<TOwnFields<SNextItem>>(out, tag, value);
}
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SNextItem>& member) {
  return readRecordMap<TOwnFields<SNextItem>>(field, fieldLength, member);
}
// A folder's field list contains this same map type, so one call covers the whole subtree below
// it.
size_t fieldSize(const map<TString, SNextItemFolder>& value) { return recordMapSize<TOwnFields<SNextItemFolder>>(value); }
uint8_t* writeField(uint8_t* out, uint8_t tag, const map<TString, SNextItemFolder>& value) {
  return writeRecordMap<TOwnFields<SNextItemFolder>>(out, tag, value);
}
bool readField(const uint8_t* field, size_t fieldLength, map<TString, SNextItemFolder>& member) {
  return readRecordMap<TOwnFields<SNextItemFolder>>(field, fieldLength, member);
}

// The start item has an empty path, so under "localhost" its destination is the empty string, not
// "/".
TString nextItemDestination(const TString& prefix, const TString& path) {
  if (prefix.isEmpty() || prefix == "localhost") return path;
  return prefix + path;
}

void CNextItemTree::setNextItem(const TString& sourcePath, const TString& destinationPath,
                                const TString& restorePath, const TString& nodeFileName, int64_t folderTime,
                                uint8_t folderExistence) {
  // Only an empty prefix is filled in. Later destinations contribute just their path, so all
  // pending folders must share one scheme and server.
  if (m_locationPrefix.isEmpty()) m_locationPrefix = urlScheme(destinationPath) + urlServer(destinationPath);
  array<TString> components;
  appendPathComponents(urlPath(destinationPath), components);
  SNextItem* item = nullptr;
  if (components.isEmpty()) {
    item = &m_startItem;
    m_bhasStartItem = true;
  } else {
    SNextItemFolder* folder = &m_pendingFolders;
    // The last component names the item, the earlier ones the levels: /a/b/c walks or creates a
    // and b, then stores c in b's items.
    for (uint64_t i = 0; i + 1 < components.count(); ++i) folder = &folder->m_folders[components[i]];
    item = &folder->m_items[components[components.count() - 1]];
  }
  item->m_sourcePath = sourcePath;
  item->m_restorePath = restorePath;
  item->m_nodeFileName = nodeFileName;
  item->m_folderTime = folderTime;
  item->m_folderExistence = folderExistence;
}

bool CNextItemTree::popNextItem(STakenItem& taken) {
  TString path;
  int32_t depth = 0;
  SNextItem item;
  if (takeFirst(m_pendingFolders, path, depth, item)) {
    taken.m_item = item;
    taken.m_depth = depth;
    taken.m_destinationPath = nextItemDestination(m_locationPrefix, path);
    return true;
  }
  // The start folder is handed out last, once the tree below it is empty.
  if (m_bhasStartItem) {
    taken.m_item = m_startItem;
    taken.m_depth = 0;
    taken.m_destinationPath = nextItemDestination(m_locationPrefix, TString(""));
    m_startItem = SNextItem();
    m_bhasStartItem = false;
    return true;
  }
  // With the prefix gone, the next setNextItem can adopt a different server.
  m_locationPrefix = TString();
  return false;
}

void CNextItemTree::merge(const CNextItemTree& other) {
  if (other.m_bhasStartItem) {
    m_startItem = other.m_startItem;
    m_bhasStartItem = true;
  }
  mergeFolder(m_pendingFolders, other.m_pendingFolders);
  if (!other.m_locationPrefix.isEmpty()) m_locationPrefix = other.m_locationPrefix;
}

// To reuse the tree for another server, the caller must empty m_locationPrefix too, as
// SContinue::reset does.
void CNextItemTree::clear() {
  m_startItem = SNextItem();
  m_pendingFolders.m_items.removeAll();
  m_pendingFolders.m_folders.removeAll();
  m_bhasStartItem = false;
}

bool CNextItemTree::isEmpty() const {
  // Looking at the top level is enough because emptied levels are removed up to the root.
  return !m_bhasStartItem && m_pendingFolders.m_items.isEmpty() && m_pendingFolders.m_folders.isEmpty();
}
