/*
 * Prunes a folder's node map in place, one node at a time. For each node cleanUpNodes first
 * shortens the history, then folds the generation sets, then decides whether the node can go, and
 * tries to restore a folder from its history only if it stays. The order matters: the removal test
 * asks whether any history is left, and it can turn a node into one waiting for upload, which is
 * the state the restoring step looks for.
 */
#include "engine/tree/historycleanup.h"

#include "engine/tree/generationsets.h"
#include "foundation/tracelog.h"

namespace {

// A folder version without children, such as one made by keepFolderFactsInHistory, does not count,
// as it holds nothing to descend into.
bool isCurrentSmallFolder(const CFileSystemNode& node) {
  return node.m_state.state == node_current && node.m_node.type == node_folder &&
         (node.m_file.flags & kFilePackedFolder) != 0 && !node.m_children.isEmpty();
}

// Applies `step` to every child of every current small folder among the node's versions (history
// oldest first, then the node).
template <class TStep>
void descendIntoSmallFolders(CFileSystemNode& node, TStep step) {
  for (CFileSystemNode& version : node.m_history)
    if (isCurrentSmallFolder(version))
      for (auto& entry : version.m_children) step(entry.m_value);
  if (isCurrentSmallFolder(node))
    for (auto& entry : node.m_children) step(entry.m_value);
}

}  // namespace

void removeUnusedHistory(CFileSystemNode& node) {
  TNodeList& history = node.m_history;
  for (TNodeList::CNode* at = history.head(); at;) {
    TNodeList::CNode* next = at->m_pNext;
    CFileSystemNode& version = at->m_element;
    if (version.m_state.state == node_waitingfordelete) {
      logMessage(kTraceInner, "removeUnusedHistory remove %s", node.m_name.c_str());
      if (!version.m_folderGenerations.isEmpty()) {
        // Earlier versions waiting for delete are already gone, so this neighbour is one the loop
        // keeps. The next version may itself be waiting for delete; it can then hand the set on in
        // its turn.
        TNodeList::CNode* before = at->m_pPrev;
        if (before && before->m_element.m_fileSystemName == version.m_fileSystemName)
          before->m_element.m_folderGenerations.copy(version.m_folderGenerations);
        else if (next && next->m_element.m_fileSystemName == version.m_fileSystemName)
          next->m_element.m_folderGenerations.copy(version.m_folderGenerations);
      }
      history.removeAt(at);
    }
    at = next;
  }
  // A second pass is needed because the first can bring deleted versions together: deleted at 3,
  // waiting for delete at 5 and deleted at 8 becomes 3 and 8, and here 8 is dropped.
  bool previousDeleted = false;
  for (TNodeList::CNode* at = history.head(); at;) {
    TNodeList::CNode* next = at->m_pNext;
    const bool deleted = at->m_element.m_state.state == node_deleted;
    if (deleted && previousDeleted) {
      logMessage(kTraceInner, "removeUnusedHistory remove deleted %s", node.m_name.c_str());
      history.removeAt(at);
    }
    previousDeleted = deleted;
    at = next;
  }
  descendIntoSmallFolders(node, [](CFileSystemNode& child) { removeUnusedHistory(child); });
}

// With valid generations 9, 6 and 2 and current 10, a set of 4, 6 and 10 becomes 6 and 10: 4 moves
// up to 6, and 10 stays although no valid generation reaches it.
void removeUnusedGenerations(CFileSystemNode& node, const array<int64_t>& valid, int64_t current) {
  for (CFileSystemNode& version : node.m_history)
    removeUnusedGenerationsWithNode(version.m_folderGenerations, valid, current);
  removeUnusedGenerationsWithNode(node.m_folderGenerations, valid, current);
  descendIntoSmallFolders(node, [&](CFileSystemNode& child) { removeUnusedGenerations(child, valid, current); });
}

bool removeUnusedNodes(CFileSystemNode& node) {
  auto pruneChildren = [](CFileSystemNode& version) {
    if (!isCurrentSmallFolder(version)) return;
    TNodeMap& children = version.m_children;
    children.lockRehash();
    for (auto* entry = children.first(); entry;) {
      auto* next = children.next(entry);
      if (removeUnusedNodes(entry->m_value)) {
        logMessage(kTraceInner, "removeUnusedNodes remove %s", entry->m_value.m_name.c_str());
        // The key is copied so that it does not depend on the entry being removed.
        const TString key = entry->m_key;
        children.removeKey(key);
      }
      entry = next;
    }
    children.unlockRehash();
  };
  for (CFileSystemNode& version : node.m_history) pruneChildren(version);
  pruneChildren(node);

  const ENodeState state = node.m_state.state;
  // A deleted node that still has history stays as it is, because its older versions remain
  // reachable only through it.
  if ((state == node_deleted || state == node_waitingfordelete) && node.m_history.isEmpty()) return true;
  if (state == node_waitingfordelete) {
    logMessage(kTraceInner, "deleted node %s = node_waitingforupload", node.m_name.c_str());
    node.m_state.state = node_waitingforupload;
  }
  return false;
}

void moveLastToCurrent(CFileSystemNode& node) {
  if (node.m_node.type == node_folder && node.m_state.state == node_waitingforupload && !node.m_history.isEmpty()) {
    TNodeList::CNode* newest = node.m_history.tail();
    const CFileSystemNode& version = newest->m_element;
    if (version.m_node.type == node_folder && version.m_state.state == node_current &&
        version.m_fileSystemName == node.m_fileSystemName) {
      // The node's own generation set is put aside, because copyNodeAttributes overwrites it with
      // the older version's set. That copy leaves the node's history alone, so `version` stays
      // valid until removeAt.
      TGenerationSet generations;
      generations.swap(node.m_folderGenerations);
      copyNodeAttributes(node, version);
      logMessage(kTraceInner, "moveLastToCurrent remove %s", node.m_name.c_str());
      node.m_history.removeAt(newest);
      node.m_folderGenerations.removeAll();
      node.m_folderGenerations.swap(generations);
    }
  }
  // Running this last lets it also reach children that the node has just regained from its
  // history.
  descendIntoSmallFolders(node, [](CFileSystemNode& child) { moveLastToCurrent(child); });
}

// The answer covers only entries taken out of this map; shortened histories, folded sets and
// children removed inside small folders do not set it.
bool cleanUpNodes(TNodeMap& nodes, const array<int64_t>& valid, int64_t current) {
  bool removed = false;
  nodes.lockRehash();
  for (auto* entry = nodes.first(); entry;) {
    auto* next = nodes.next(entry);
    CFileSystemNode& node = entry->m_value;
    removeUnusedHistory(node);
    removeUnusedGenerations(node, valid, current);
    if (removeUnusedNodes(node)) {
      const TString key = entry->m_key;
      nodes.removeKey(key);
      removed = true;
    } else {
      moveLastToCurrent(node);
    }
    entry = next;
  }
  nodes.unlockRehash();
  return removed;
}
