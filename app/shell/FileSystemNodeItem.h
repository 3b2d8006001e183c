// The outline item of a browser node: links a row of a file tree to its CDPFileSystemNode. The node
// owns its item (CDPFileSystemNode::m_item); the item does not own the node, and the owner view points
// it at the node's new address when the model moves the node (IOwnerView::moveDPFileSystemNode), or
// clears it when the node leaves.
//
// Threads: main thread only.
#pragma once

#include "app/shell/CDPFileSystemNode.h"

struct FileSystemNodeItem : IDPFileSystemItem {
  FileSystemNodeItem() = default;
  explicit FileSystemNodeItem(CDPFileSystemNode* node) : m_node(node) {}
  CDPFileSystemNode* m_node = nullptr;  // none after construction
};

// The node of an outline item made by the owner of a file tree (null for none, or an item whose node
// has left).
inline CDPFileSystemNode* nodeOfItem(void* item) {
  return item ? static_cast<FileSystemNodeItem*>(static_cast<IDPFileSystemItem*>(item))->m_node : nullptr;
}
