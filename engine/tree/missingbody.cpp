// What the node tree forgets when a stored body turns out to be missing, and the marks of a broken pack.
#include "engine/tree/CFileSystemNode.h"
#include "engine/tree/IFolderStorageNames.h"
#include "foundation/tracelog.h"

// The node itself is only switched to waiting for upload and keeps its storage name, while
// matching history versions are removed. Versions in other states stay, even with the same body
// name, and children are not visited.
void CFileSystemNode::deleteNodesWithFileSystemName(const TString& bodyName, IFolderStorageNames* folder,
                                                    EErrorCode& status) {
  if (m_fileSystemName.equalBytes(bodyName) && m_state.state == node_current) {
    logMessage(kTraceInner, "CFileSystemNode::deleteNodesWithFileSystemName %s = node_waitingforupload", m_name.c_str());
    m_state.state = node_waitingforupload;
  }
  auto* entry = m_history.head();
  while (entry) {
    auto* next = entry->m_pNext;
    CFileSystemNode& version = entry->m_element;
    if (version.m_fileSystemName.equalBytes(bodyName) && version.m_state.state == node_current) {
      if (folder && !(version.m_file.flags & kFileNoBody)) {
        // The index is updated before the version is removed: the name is read from that version,
        // and on failure the version is still in the history.
        folder->forgetStorageName(version.m_fileSystemName, status);
        if (status.isFailure()) return;
      }
      m_history.removeAt(entry);
    }
    entry = next;
  }
  status.clear();
}

void markPackBroken(TNodeMap& children, const TString& packName) {
  for (auto& child : children) {
    CFileSystemNode& node = child.m_value;
    // The earlier state does not matter here: a deleted or waiting version naming this pack
    // becomes broken too.
    if (node.m_fileSystemName.equalBytes(packName)) node.m_state.state = node_broken;
    markPackBroken(node.m_children, packName);
    for (CFileSystemNode& version : node.m_history) {
      if (version.m_fileSystemName.equalBytes(packName)) version.m_state.state = node_broken;
      markPackBroken(version.m_children, packName);
    }
  }
}
