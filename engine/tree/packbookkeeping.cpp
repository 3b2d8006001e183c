/*
 * Counts, renames and collects the references that a folder's nodes hold to packs, all by way of
 * m_fileSystemName. The walks recurse through m_children, and those that cover older versions also
 * through m_history. They differ in what they let through: the counting walks take current nodes
 * and enter only small folders that have children, while the renaming walk ignores the state.
 * Nothing is kept between calls, so a count holds only until the tree changes.
 */
#include "engine/tree/packbookkeeping.h"

#include "filesystem/nodequeries.h"
#include "foundation/tracelog.h"

namespace {

bool isCurrent(const CFileSystemNode& node) { return node.m_state.state == node_current; }

bool isCurrentSmallFolder(const CFileSystemNode& node) {
  return isCurrent(node) && node.m_node.type == node_folder && (node.m_file.flags & kFilePackedFolder) != 0 &&
         !node.m_children.isEmpty();
}

// A slash means that the name lies in a subfolder, as a history name such as ".savednodes/5-a.zip"
// does.
bool hasFolderPart(const TString& name) { return name.find('/') >= 0; }

}  // namespace

unsigned numbersOfZippedItemsLeft(const TNodeMap& children, const TString& packName, bool countChildren,
                                  const CFileSystemNode* skip, bool log) {
  unsigned count = 0;
  for (const auto& entry : children) {
    const CFileSystemNode& node = entry.m_value;
    // A node passed over here is passed over with its children, so items below a folder that is
    // not current do not count.
    if (&node == skip || !isCurrent(node)) continue;
    if (node.m_fileSystemName == packName) {
      logMessage(kTraceCall, "    item left %s %s filesystem name %s", node.m_name.c_str(),
                 nodeTypeName(node.m_node.type).c_str(), node.m_fileSystemName.c_str());
      ++count;
    }
    // A small folder can count for itself as well as for its items: a folder that names the pack
    // and holds three current items naming it gives 4. The recursion passes log as false, so the
    // total is logged once, by the outermost call.
    if (countChildren && (node.m_file.flags & kFilePackedFolder) != 0 && !node.m_children.isEmpty())
      count += numbersOfZippedItemsLeft(node.m_children, packName, true, skip, false);
  }
  if (log)
    logMessage(kTraceCall, "numbersOfZippedItemsLeft %s = %i, countChilds = %i", packName.c_str(), static_cast<int>(count),
               countChildren ? 1 : 0);
  return count;
}

unsigned filesInZip(const TNodeMap& children, const TString& packName, const CFileSystemNode* skip) {
  // One map of paths serves the whole recursion, which keeps an item with several versions in the
  // pack from counting more than once.
  map<TString, bool> seen;
  return filesInZipInternal(children, packName, seen, TString(), skip);
}

unsigned filesInZipInternal(const TNodeMap& children, const TString& packName, map<TString, bool>& seen,
                            const TString& prefix, const CFileSystemNode* skip) {
  unsigned count = 0;
  for (const auto& entry : children) {
    const CFileSystemNode& node = entry.m_value;
    const TString path = prefix + "/" + node.m_name;
    auto countVersion = [&](const CFileSystemNode& version) {
      if (&version == skip || !isCurrent(version) || version.m_fileSystemName != packName) return;
      // The path is marked only after the version has passed the filter, so a version in another
      // pack does not use it up. If a.txt and an older version of it both lie in the pack,
      // "/a.txt" adds 1, not 2.
      if (seen.contains(path)) return;
      seen[path] = true;
      logMessage(kTraceCall, "filesInZipInternal %s %s", path.c_str(), packName.c_str());
      ++count;
    };
    countVersion(node);
    for (const CFileSystemNode& version : node.m_history) countVersion(version);
    // Children of an older folder version get the same prefix as those of the present one, so
    // dir/a.txt found in both is one path.
    for (const CFileSystemNode& version : node.m_history)
      if (&version != skip && isCurrentSmallFolder(version))
        count += filesInZipInternal(version.m_children, packName, seen, path, skip);
    if (&node != skip && isCurrentSmallFolder(node))
      count += filesInZipInternal(node.m_children, packName, seen, path, skip);
  }
  return count;
}

void renamePackReferences(TNodeMap& children, const TString& oldName, const TString& newName) {
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_fileSystemName == oldName) node.m_fileSystemName = newName;
    for (CFileSystemNode& version : node.m_history) {
      if (version.m_fileSystemName == oldName) version.m_fileSystemName = newName;
      renamePackReferences(version.m_children, oldName, newName);
    }
    renamePackReferences(node.m_children, oldName, newName);
  }
}

void collectZipFiles(TNodeMap& children, TPackMap& packs, bool includeNested) {
  auto enter = [&](CFileSystemNode& version) {
    // The first current holder of a name stays in the map; later holders never replace it.
    if (packs.contains(version.m_fileSystemName) || !isCurrent(version)) return;
    if (!includeNested && hasFolderPart(version.m_fileSystemName)) return;
    logMessage(kTraceCall, "collectZipFiles %s %p - %s", version.m_fileSystemName.c_str(), static_cast<void*>(&version),
               version.m_name.c_str());
    packs[version.m_fileSystemName] = &version;
  };
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    enter(node);
    for (CFileSystemNode& version : node.m_history) {
      // A version whose name is already a key is passed over with its children. One that enter
      // turns down for its state or folder part still has its children walked.
      if (packs.contains(version.m_fileSystemName)) continue;
      enter(version);
      collectZipFiles(version.m_children, packs, includeNested);
    }
    collectZipFiles(node.m_children, packs, includeNested);
  }
}

void notePackOfVersion(CFileSystemNode& version, TPackMap& packs) {
  if (!version.m_fileSystemName.isEmpty() && isCurrent(version) && !packs.contains(version.m_fileSystemName) &&
      !hasFolderPart(version.m_fileSystemName))
    packs[version.m_fileSystemName] = &version;
  // The children are visited even when the version itself was not entered.
  for (auto& entry : version.m_children) notePackOfVersion(entry.m_value, packs);
}
