/*
 * Finds nodes whose stored bodies would share one case-folded name, reports them and removes them
 * from the tree. For each node the walk takes its own name, then its history versions with their
 * children, then its children, and it hands the same two maps to every recursion, so names at
 * different depths compete with each other. nameIndex tells whether a name is taken, namesSeen
 * which node took it during this check. A collision removes nodes from the map being walked, so a
 * pointer into that map must be looked up again or dropped afterwards.
 */
#include "engine/tree/storagenamecheck.h"

#include "foundation/COperationFeedback.h"
#include "foundation/array.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

bool hasBody(const CFileSystemNode& node) { return (node.m_file.flags & kFileNoBody) == 0; }

void reportCollision(const TString& folderPath, const TString& key, COperationFeedback* feedback) {
  if (!feedback) return;
  const TString text("TESSALY BUG: two nodes %s with same name, remove both", (folderPath + "/" + key).c_str());
  feedback->messagef(kLevelAlways, "%s", text.c_str());
  feedback->addEvent(folderPath, text);
}

// Removes every node of the map whose storage name (and, withHistory, the whole storage name of one of
// its current history versions with a body) folds to key.
void removeUsers(TNodeMap& children, const TString& key, bool withHistory, EErrorCode& status) {
  // The keys are gathered first because removing from the map while iterating over it would upset
  // the iteration. A folding failure also returns before anything has been removed.
  array<TString> doomed;
  for (const auto& entry : children) {
    const CFileSystemNode& node = entry.m_value;
    TString folded;
    normalizeCasefoldPath(node.m_fileSystemName, folded, status);
    if (status.isFailure()) return;
    bool uses = folded == key;
    if (!uses && withHistory) {
      for (const CFileSystemNode& version : node.m_history) {
        if (version.m_state.state != node_current || !hasBody(version)) continue;
        normalizeCasefoldPath(version.m_fileSystemName, folded, status);
        if (status.isFailure()) return;
        if (folded == key) {
          uses = true;
          break;
        }
      }
    }
    if (uses) doomed.add(entry.m_key);
  }
  for (const TString& name : doomed) children.removeKey(name);
  status.clear();
}

}  // namespace

void checkDuplicateStorageNames(const TString& folderPath, TNodeMap& children, TStorageNameIndex& nameIndex,
                                TStorageNameIndex& namesSeen, COperationFeedback* feedback, EErrorCode& status) {
  // Collisions remove nodes other than the one being checked, so the walk goes by name.
  array<TString> names;
  for (const auto& entry : children) names.add(entry.m_key);
  children.lockRehash();
  for (const TString& name : names) {
    CFileSystemNode* node = children.lookup(name);
    // An earlier collision may have taken this node out: when three nodes fold to one key, the
    // turn of the second removes all three and the third is not found.
    if (!node) continue;
    const ENodeState state = node->m_state.state;
    const bool claims = state == node_current || (state == node_waitingforupload && !node->m_state.excluded &&
                                                  !node->m_fileSystemName.isEmpty());
    if (claims && hasBody(*node)) {
      TString key;
      normalizeCasefoldPath(node->m_fileSystemName, key, status);
      // Failures leave the loop by break rather than return, so that unlockRehash below is
      // reached.
      if (status.isFailure()) break;
      if (nameIndex.contains(key) && !isPackedNode(*node)) {
        reportCollision(folderPath, key, feedback);
        removeUsers(children, key, false, status);
        if (status.isFailure()) break;
        nameIndex.removeKey(key);
        namesSeen.removeKey(key);
        // The node's own name folds to key, so removeUsers has removed it as well and node must
        // not be used any more.
        continue;
      }
      if (!namesSeen.contains(key)) {
        nameIndex[key] = node;
        namesSeen[key] = node;
      }
    }

    bool removed = false;
    for (CFileSystemNode& version : node->m_history) {
      if (version.m_state.state == node_current && hasBody(version)) {
        TString key;
        normalizeCasefoldPath(lastPathComponent(version.m_fileSystemName), key, status);
        if (status.isFailure()) break;
        if (nameIndex.contains(key) && !isPackedNode(version)) {
          // namesSeen holds the node and not the version, so versions of one node may share a name
          // with each other or with the node.
          if (namesSeen.valueForKey(key) != node) {
            reportCollision(folderPath, key, feedback);
            removeUsers(children, key, true, status);
            if (status.isFailure()) break;
            nameIndex.removeKey(key);
            namesSeen.removeKey(key);
            // The node goes only if its own name or the whole name of one of its versions matched,
            // hence the new lookup. If it is gone, version is gone with it, and the walk must not
            // touch its children.
            if (!children.lookup(name)) {
              removed = true;
              break;
            }
          }
        } else if (!namesSeen.contains(key)) {
          // The null entry makes claim refuse the name to every node, since no node's address
          // equals it.
          nameIndex[key] = nullptr;
          namesSeen[key] = node;
        }
      }
      checkDuplicateStorageNames(folderPath, version.m_children, nameIndex, namesSeen, feedback, status);
      if (status.isFailure()) break;
    }
    if (status.isFailure()) break;
    if (removed) continue;
    checkDuplicateStorageNames(folderPath, node->m_children, nameIndex, namesSeen, feedback, status);
    if (status.isFailure()) break;
  }
  children.unlockRehash();
  if (status.isFailure()) return;
  status.clear();
}
