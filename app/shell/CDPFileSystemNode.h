// One row of a file tree: a file, folder or link of the browsed file system, a top-level entry of the
// computer (a volume, a home folder, an application's data), or a message row ("loading...", "empty",
// "error: ...").
//
// Node arrays. The children of a folder live by value in one array, shared by std::shared_ptr: the
// model holds its top level, each node its children. The array is a deque, so appending a node never
// moves the others; a node's address changes only where the model says so with
// IOwnerView::moveDPFileSystemNode (a relisted folder's kept child is a new node that takes over the
// old one's subtree and outline item). An array that may still have outline items pointing into it is
// handed to the owner with IOwnerView::deleteDPFilesystemNodes, never just dropped.
//
// Threads: a listing command fills a new array on its worker thread; once handed to the model every
// node is read and changed on the main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/SNode.h"
#include "foundation/TString.h"

class CDPFileSystemNode;

// The owner view's outline item of a node. The node holds one reference; only the owner sets it.
class IDPFileSystemItem {
 public:
  virtual ~IDPFileSystemItem() = default;
};
using TDPFileSystemItem = std::shared_ptr<IDPFileSystemItem>;

using CDPFileSystemNodeArray = std::deque<CDPFileSystemNode>;
using TDPFileSystemNodeArray = std::shared_ptr<CDPFileSystemNodeArray>;

class CDPFileSystemNode {
 public:
  CDPFileSystemNode() = default;
  CDPFileSystemNode(const CDPFileSystemNode&) = delete;
  CDPFileSystemNode& operator=(const CDPFileSystemNode&) = delete;

  // The parent's path joined with m_name (appendPath), up to a top-level node, whose path is its
  // m_name; "/" for an empty result. For a storage browser the top-level name is a storage URL, so
  // the path is a URL.
  TString path() const;
  // The top-level node above this one (itself at the top).
  const CDPFileSystemNode* topLevelNode() const;
  CDPFileSystemNode* topLevelNode();
  // Nodes from this one up to its top-level node, both counted (1 for a top-level node).
  int32_t depth() const;
  bool isFolder() const { return m_stat.type == node_folder; }
  // Rebuilds m_byName from every child (the filter's view aside).
  void indexAllChildren();

  // A message row: type 4 and m_message; placeholders also m_placeholder.
  void makeMessage(const TString& title, bool placeholder);
  // Takes what a listing read about `from` (names, titles, stat, flags); the children, view, outline
  // item and parent stay this node's own.
  void copyListed(const CDPFileSystemNode& from);

  TDPFileSystemNodeArray m_children;   // as last listed; null: never listed
  std::vector<CDPFileSystemNode*> m_view;  // the rows shown: the children after filter and sort
  std::unordered_map<std::string_view, CDPFileSystemNode*> m_byName;  // keys are views of the children's m_name
  bool m_listed = false;               // m_view and m_byName are up to date
  TDPFileSystemItem m_item;            // the owner's outline item, or null
  TString m_name;                      // the name in the parent folder; a full path at the top level
  TString m_title;                     // the text shown and sorted on
  TString m_applicationPath;           // for an application's data row: the application's path
  SNode m_stat;                        // type, modification time, size, device
  bool m_message = false;              // a message row, not a file
  bool m_placeholder = false;          // stands for a listing not done ("loading...", "empty")
  CDPFileSystemNode* m_parent = nullptr;  // null at the top level
  TString m_status;                    // kept for the owner view's status text
  bool m_linkToFolder = false;         // a link whose target could be listed as a folder
  TString m_linkTarget;                // that link's target
  int32_t m_ownerValue = 0;            // kept for the owner views; the model does not use it
  bool m_hidden = false;               // the file system reports the entry as hidden
};

inline std::string_view nameKey(const TString& name) {
  return std::string_view(name.c_str(), static_cast<size_t>(name.length()));
}
