// The owner view of a file tree: the window object that shows a browser model (CDPFileSystem) in an
// outline and receives the model's messages, the finished commands of its GUI workers and the verdicts
// of folder checks.
//
// Every operation is called on the main thread only, by the browser model, by a command's `ready` or
// by the hand-back of a GUI worker. The default of each operation does nothing, so an owner overrides
// what it shows; later windows add their own operations here.
#pragma once

#include <memory>

#include "app/shell/CDPFileSystemNode.h"
#include "foundation/TString.h"

class IAsyncGuiCommand;

class IOwnerView {
 public:
  virtual ~IOwnerView() = default;

  // An array of nodes leaves the model. The owner detaches and releases the outline items of its
  // nodes (and of the nodes below them) and then drops the array, which destroys the nodes when it
  // holds the last reference. Nodes of the array must not be used once it is dropped.
  virtual void deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) { (void)nodes; }
  // A node now lives at `node` and carries `item` (may be null: the owner ignores it then); the owner
  // points the item at the node's new address.
  virtual void moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) {
    (void)item;
    (void)node;
  }
  // A listing was installed below `node` (null: the top level); with reloadChilds the owner asks the
  // model for the node's rows again.
  virtual void updateTreeNode(CDPFileSystemNode* node, bool reloadChilds) {
    (void)node;
    (void)reloadChilds;
  }
  // The node's row is to be expanded (a row of the saved expand state reappeared, or a folder was
  // created in it). Expanding asks the model for its children, which may post a listing.
  virtual void expandTreeNode(CDPFileSystemNode* node) { (void)node; }
  // The node's row is to be selected and shown.
  virtual void selectTreeNode(CDPFileSystemNode* node) { (void)node; }
  // The top-level listing ended in a message row while a selection was pending; `title` is that row's
  // text.
  virtual void cannotSelect(const TString& title) { (void)title; }
  // The owner asks the model to select `path` once its folder is listed.
  virtual void selectPath(const TString& path) { (void)path; }
  // A command of one of the owner's GUI workers came back. The owner hands it to its worker's
  // commandReady (to the next worker when the first answers false); a command no worker holds any
  // more is ignored. The owner never frees the command itself.
  virtual void commandReady(IAsyncGuiCommand* command) = 0;
  // The user feedback (CUserFeedback) holds new log text or progress: the owner refreshes its log and
  // progress and takes the text with CUserFeedback::refreshed, which lets the feedback post again.
  // Until then no further showProgress comes.
  virtual void showProgress() {}
  // The selected job's state changed (`reason` says why, for tracing only): the owner refreshes
  // what it shows of the job.
  virtual void updateInterface(const TString& reason) { (void)reason; }
  // A folder check ended: the verdict text and whether the folder may be used.
  virtual void folderInfo(const TString& message, bool ok) {
    (void)message;
    (void)ok;
  }
};
