// What the node tree forgets when a stored body turns out to be missing, and the marks of a broken pack.
#include "engine/tree/CFileSystemNode.h"
#include "engine/records/CFolderNode.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

TString lastNameComponent(const TString& name) {
  const char* text = name.c_str();
  int32_t at = name.length();
  while (at > 0 && text[at - 1] != '/') --at;
  return TString(text + at);
}

}  // namespace

// The node itself stays in the tree and is marked to be uploaded again, while a history version
// with that body is removed, since its content cannot be produced any more. Versions in another
// state than node_current are left alone.
void CFileSystemNode::deleteNodesWithFileSystemName(const TString& bodyName, CFolderNode* folder,
                                                    EErrorCode& status) {
  if (m_fileSystemName.equalBytes(bodyName) && m_state.state == node_current) {
    logMessage(9, "CFileSystemNode::deleteNodesWithFileSystemName %s = node_waitingforupload", m_name.c_str());
    m_state.state = node_waitingforupload;
  }
  auto* entry = m_history.head();
  while (entry) {
    // Taken before the entry can be removed, as removeAt invalidates it.
    auto* next = entry->m_pNext;
    CFileSystemNode& version = entry->m_element;
    if (version.m_fileSystemName.equalBytes(bodyName) && version.m_state.state == node_current) {
      // The set of used names is keyed by the folded last component, without the folder prefix.
      // When folding fails, this version stays, but earlier matches are already gone.
      if (folder && folder->m_bstorageNamesBuilt && !(version.m_file.flags & kFileNoBody)) {
        TString folded;
        normalizeCasefoldPath(lastNameComponent(version.m_fileSystemName), folded, status);
        if (status.isFailure()) return;
        folder->m_storageNames.removeKey(folded);
      }
      m_history.removeAt(entry);
    }
    entry = next;
  }
  status.clear();
}

// Many items can share one pack, so the walk goes on after a match, through children and through
// the children of history versions, whatever state they had.
void markPackBroken(TNodeMap& children, const TString& packName) {
  for (auto& child : children) {
    CFileSystemNode& node = child.m_value;
    if (node.m_fileSystemName.equalBytes(packName)) node.m_state.state = node_broken;
    markPackBroken(node.m_children, packName);
    for (CFileSystemNode& version : node.m_history) {
      if (version.m_fileSystemName.equalBytes(packName)) version.m_state.state = node_broken;
      markPackBroken(version.m_children, packName);
    }
  }
}
