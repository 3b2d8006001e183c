/*
 * Copies nodes, keeps a node's present version in its history and finds the version valid at a
 * generation. copyFrom and copyChildren call each other to copy a whole subtree, and the history
 * helpers build on them through copyNodeAttributes. New versions are added at the tail of the
 * history, so the generation search can start at the node, walk backwards and meet the newest
 * version first.
 */
#include "engine/tree/CFileSystemNode.h"

#include "foundation/tracelog.h"

void CFileSystemNode::copyFrom(const CFileSystemNode& source, bool withHistory) {
  if (&source == this) return;
  m_name = source.m_name;
  m_node = source.m_node;
  m_fileSystemName = source.m_fileSystemName;
  m_file.flags = source.m_file.flags;
  m_file.setHashes(source.m_file.pieceHashes);
  m_file.offset = source.m_file.offset;
  m_exclusionReason = source.m_exclusionReason;
  m_attributes.attributes.copy(source.m_attributes.attributes);
  m_attributes.extendedAttributes.copy(source.m_attributes.extendedAttributes);
  m_state = source.m_state;
  m_folderGenerations.copy(source.m_folderGenerations);
  m_nodeFileName = source.m_nodeFileName;
  if (withHistory) {
    m_history.removeAll();
    for (const CFileSystemNode& version : source.m_history) {
      CFileSystemNode& copy = m_history.addTail()->m_element;
      copy.m_children.removeAll();
      copy.copyFrom(version, true);
    }
  }
  // Children are merged even when withHistory is false, and each brings its own history along. A
  // caller that wants exactly the source's children must empty the map beforehand.
  copyChildren(source.m_children);
}

void CFileSystemNode::copyChildren(const TNodeMap& children) {
  if (&children == &m_children) return;
  for (const auto& entry : children) m_children[entry.m_key].copyFrom(entry.m_value, true);
}

// With the node waiting for upload at generation 9 and history versions current at 3 and 7, asking
// for 5 skips the node, then 7 as too new, and returns 3. A deleted version ends the search too,
// so callers must check the state of the result.
const CFileSystemNode* CFileSystemNode::provideNodeWithGeneration(int64_t generation) const {
  const CFileSystemNode* candidate = this;
  const TNodeList::CNode* next = m_history.tail();
  while (true) {
    const ENodeState state = candidate->m_state.state;
    logMessage(kTraceCall, "CFileSystemNode::provideNodeWithGeneration %s %lli %i - %s (%lli)", m_name.c_str(),
               static_cast<long long>(generation), 0, nodeStateName(state).c_str(),
               static_cast<long long>(candidate->m_state.generation));
    if (candidate->m_state.generation <= generation && (state == node_current || state == node_deleted)) {
      logMessage(kTraceCall, "CFileSystemNode::provideNodeWithGeneration RETURN %s %lli %i - %s (%lli)", m_name.c_str(),
                 static_cast<long long>(generation), 0, nodeStateName(state).c_str(),
                 static_cast<long long>(candidate->m_state.generation));
      return candidate;
    }
    if (!next) break;
    candidate = &next->m_element;
    next = next->m_pPrev;
  }
  logMessage(kTraceCall, "CFileSystemNode::provideNodeWithGeneration NULL %s %lli %i - %s (%lli)", m_name.c_str(),
             static_cast<long long>(generation), 0, nodeStateName(candidate->m_state.state).c_str(),
             static_cast<long long>(candidate->m_state.generation));
  return nullptr;
}

CFileSystemNode* CFileSystemNode::provideNodeWithGeneration(int64_t generation) {
  return const_cast<CFileSystemNode*>(static_cast<const CFileSystemNode*>(this)->provideNodeWithGeneration(generation));
}

void copyNodeAttributes(CFileSystemNode& target, const CFileSystemNode& source) {
  logMessage(kTraceInner, "copyNodeAttributes %s", source.m_name.c_str());
  // This test has to precede removeAll: copyFrom's own self test would come only after the
  // children were gone.
  if (&target == &source) return;
  target.m_children.removeAll();
  target.copyFrom(source, false);
}

CFileSystemNode& keepVersionInHistory(CFileSystemNode& node) {
  CFileSystemNode& version = node.m_history.addTail()->m_element;
  copyNodeAttributes(version, node);
  // The node's state was copied along and may be another one, so it is overwritten here.
  version.m_state.state = node_current;
  return version;
}

CFileSystemNode& keepFolderFactsInHistory(CFileSystemNode& node) {
  TNodeMap children;
  // With the children swapped out, the copy finds none to duplicate; the second swap gives the
  // same child nodes, histories included, back to the folder.
  children.swap(node.m_children);
  CFileSystemNode& version = keepVersionInHistory(node);
  node.m_children.swap(children);
  return version;
}

TString nodeStateName(ENodeState state) {
  switch (state) {
    case node_unknown: return "unknown";
    case node_waitingforupload: return "waiting for upload";
    case node_current: return "current";
    case node_broken: return "broken";
    case node_deleted: return "deleted";
    case node_waitingfordelete: return "waiting for delete";
  }
  return "node state unknown";
}

// A file of 1000 bytes and one folder together add 1128; the two failing types leave packSize
// unchanged.
void addPackedItemSize(int64_t& packSize, ENodeType type, int64_t size, const TString& name, EErrorCode& status) {
  switch (type) {
    case node_file:
      packSize += size;
      break;
    case node_folder:
    case node_link:
      packSize += kPackedEntrySize;
      break;
    case node_node:
      status.setFailuref("wrong node_node node type for %s", name.c_str());
      return;
    case node_notanode:
      status.setFailuref("wrong node_notanode node type for %s", name.c_str());
      return;
  }
  status.clear();
}
