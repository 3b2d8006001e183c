/*
 * Makes sure that an item found in a source folder has a node, creating one or reviving a deleted
 * one.
 */
#include "engine/tree/foundnode.h"

void provideWaitingNode(TNodeMap& nodes, const TString& name, EErrorCode& status) {
  if (CFileSystemNode* node = nodes.lookup(name)) {
    if (node->m_state.state == node_deleted) {
      CFileSystemNode& version = node->m_history.addTail()->m_element;
      // Copied before the state changes, so the history records the deletion.
      copyNodeAttributes(version, *node);
      version.m_state.state = node_deleted;
      node->m_state.state = node_waitingforupload;
    }
  } else {
    CFileSystemNode& created = nodes[name];
    created.m_name = name;
    created.m_state.state = node_waitingforupload;
  }
  status.clear();
}
