// The set-up dialog's remote-folder browser, the window's side: the outline's rows from the state's
// folder tree (CFPStorageListTree.h), the browser model's owner messages, the check of the folder a
// person selects, and the new-folder sheet. Every method looks for the tree first: without one the
// outline has no rows and the messages do nothing (a command handed back after the tree went finds
// no worker).
#include <memory>
#include <string>

#include "app/shell/CCreateFolderCommand.h"
#include "app/shell/CFPStorageListTree.h"
#include "app/shell/CFolderInfoCommand.h"
#include "app/shell/FileSystemNodeItem.h"
#include "app/shell/IconProvider.h"
#include "app/shell/ImageCell.h"
#include "app/shell/NewFolder.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"
#include "net/hostport.h"

namespace {

std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// Null nodes, message rows, files and links that lead to files all fail. The outline uses this one
// test for the expand control, for whether a row may be selected and for whether its cell is drawn
// enabled, so a change here moves all three together.
bool expandable(const CDPFileSystemNode* node) {
  return node && !node->m_message && (node->m_stat.type == node_folder || (node->m_stat.type == node_link && node->m_linkToFolder));
}

}  // namespace

CFPStorageListTree* SetBackupFolderDelegate::tree() const { return m_delegate.m_pfpStorageListTree.get(); }

ui::OutlineView* SetBackupFolderDelegate::outline() const { return m_delegate.m_selectManuallyOutlineView.control(); }

// Null covers three cases alike: no tree, no outline, or no selected row (a negative index).
CDPFileSystemNode* SetBackupFolderDelegate::selectedFolderNode() const {
  ui::OutlineView* view = outline();
  if (!tree() || !view) return nullptr;
  const int32_t row = view->selectedRow();
  return row < 0 ? nullptr : nodeOfItem(view->itemAtRow(row));
}

// The item is made on first request and kept in the node, so the outline gets the same address
// each time it asks. The cast to IDPFileSystemItem* before the pointer turns into void* matters:
// updateTreeNode and selectTreeNode hand over the same base pointer, and the outline can match
// rows only if the addresses agree.
void* SetBackupFolderDelegate::itemWithNode(CDPFileSystemNode* node) {
  if (!node || !tree()) return nullptr;
  if (!node->m_item) node->m_item = std::make_shared<FileSystemNodeItem>(node);
  return static_cast<IDPFileSystemItem*>(node->m_item.get());
}

// ---- outline data source and delegate -------------------------------------------------------------

int32_t SetBackupFolderDelegate::numberOfChildrenOfItem(ui::OutlineView&, void* item) {
  CFPStorageListTree* t = tree();
  // A null item stands for the top level. An item that no longer leads to a node must be stopped
  // here, or its null node would be taken for the top level and the root rows would show up
  // beneath it.
  if (!t || (item && !nodeOfItem(item))) return 0;
  return static_cast<int32_t>(t->m_fileSystem.children(nodeOfItem(item)).size());
}

void* SetBackupFolderDelegate::child(ui::OutlineView&, int32_t index, void* item) {
  CFPStorageListTree* t = tree();
  if (!t || (item && !nodeOfItem(item))) return nullptr;
  const std::vector<CDPFileSystemNode*>& rows = t->m_fileSystem.children(nodeOfItem(item));
  // The negative test comes first because the cast to size_t would turn -1 into a huge number.
  if (index < 0 || static_cast<size_t>(index) >= rows.size()) return nullptr;
  return itemWithNode(rows[static_cast<size_t>(index)]);
}

bool SetBackupFolderDelegate::isItemExpandable(ui::OutlineView&, void* item) {
  return tree() && expandable(nodeOfItem(item));
}

std::string SetBackupFolderDelegate::objectValue(ui::OutlineView&, ui::TableColumn& column, void* item) {
  const CDPFileSystemNode* node = tree() ? nodeOfItem(item) : nullptr;
  if (!node) return std::string();
  // Any column but the type column shows the title, so a message row carries its text there and
  // leaves the type cell empty.
  if (&column != m_delegate.m_selectManuallyOutlineViewTypeColumn.control()) return text(node->m_title);
  if (node->m_message) return std::string();
  switch (node->m_stat.type) {
    case node_file: return text(sizeText(node->m_stat.size));
    case node_folder: return "Folder";
    case node_link:
      if (!node->m_linkToFolder) return "Link to file";
      if (node->m_linkTarget.isEmpty()) return "Link to folder";
      // A link to a folder with the target docs reads: link to "docs".
      return "link to \"" + text(node->m_linkTarget) + "\"";
    default: return "--";
  }
}

bool SetBackupFolderDelegate::shouldSelectRow(ui::TableView& table, int32_t row) {
  // Other tables that share this delegate may select any row; just the outline is restricted.
  if (&table != outline()) return true;
  return tree() && expandable(nodeOfItem(outline()->itemAtRow(row)));
}

void SetBackupFolderDelegate::willDisplayOutlineCell(ui::Cell& cell, ui::TableColumn& column, int32_t row) {
  const CDPFileSystemNode* node = tree() && outline() ? nodeOfItem(outline()->itemAtRow(row)) : nullptr;
  if (!node) return;
  // Set before the column test below, so the cells of both the name and the type column follow the
  // node's state.
  cell.m_enabled = expandable(node);
  if (&column != m_delegate.m_selectManuallyOutlineViewNameColumn.control() || column.m_cellKind != "ImageCell") return;
  ImageCell drawer;
  drawer.setOffset(true);
  // A message row gets no icon but still goes through the drawer below, so it keeps the same
  // offset setting as its neighbours.
  if (!node->m_message) {
    if (!node->m_parent) {
      // The server row: the generic server icon.
      drawer.setIcon("server");
    } else {
      // The node's own application path wins; without one the icon is looked up by the path part
      // of the node's URL.
      const std::string path = node->m_applicationPath.isEmpty() ? text(urlPath(node->path())) : text(node->m_applicationPath);
      drawer.setIcon(IconProvider::sharedInstance().imageWithPath(path, expandable(node), false));
    }
  }
  drawer.drawWithFrame(cell, cell.m_text, ui::Rect{0, 0, column.m_width, outline()->rowHeight()});
}

void SetBackupFolderDelegate::checkSelectedFolder() {
  CSetBackupFolderDelegate& s = m_delegate;
  CFPStorageListTree* t = tree();
  CDPFileSystemNode* node = selectedFolderNode();
  if (!t || !node) {
    s.m_newFolder.enable(false);
    return;
  }
  const TString path = node->path();
  s.m_pathInsideServer.setText(path);
  const TString address = urlScheme(path) + hostWithoutPort(urlServer(path)) + urlPath(path);
  s.m_enterCredentialAddress.setText(address);
  s.m_enterCredentialValidAddress = address;
  s.m_newFolder.enable(true);
  s.m_selectManuallyStatusProgress.show(true);
  s.m_selectManuallyStatusProgress.start();
  s.m_selectManuallyStatus.show(false);
  s.m_selectManuallyStatusImage.setImage("NSStatusNone");
  s.m_selectManuallyStatusImage.show(false);
  // OK stays off until folderInfo brings the verdict and turns it on or leaves it off.
  s.m_ok.enable(false);
  // The URL checked: the address field's scheme and server, the port only with its box on, and the
  // path unless it is "/".
  const TString typed = s.m_enterCredentialAddress.text();
  TString url = urlScheme(typed) + urlServer(typed);
  if (s.m_enterCredentialDifferentPort.state() == 1)
    url = url + TString(":%i", static_cast<int32_t>(s.m_enterCredentialPort.number()));
  const TString inside = urlPath(typed);
  if (!(inside == "/")) url = url + inside;
  auto* check = new CFolderInfoCommand(&t->m_command, url, s.m_enterCredentialUsername.text(), s.passwordText(),
                                       !s.m_anotherComputerIncluded);
  // A newer selection supersedes a check still pending or running: only its verdict is shown.
  t->m_checkWorker.cancel();
  // Posted after the cancel: the other way round, the cancel could hit this new check as well.
  t->m_checkWorker.post(check);
}

// ---- the model's messages -------------------------------------------------------------------------

void SetBackupFolderDelegate::releaseItems(CDPFileSystemNodeArray& nodes) {
  // Cuts the tie between nodes and their items before the nodes go. Each item loses its node
  // pointer first and is then moved to m_releasedItems, so an address the outline still holds
  // stays valid but leads to no node. The walk goes down into children even where the parent never
  // had an item.
  for (CDPFileSystemNode& node : nodes) {
    if (node.m_item) {
      static_cast<FileSystemNodeItem*>(node.m_item.get())->m_node = nullptr;
      // The outline may still hold the item's address until its next reload: kept until the dialog goes.
      m_releasedItems.push_back(std::move(node.m_item));
    }
    if (node.m_children) releaseItems(*node.m_children);
  }
}

// Deletes nothing itself; it only detaches the items of the given nodes and of everything below
// them.
void SetBackupFolderDelegate::deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) {
  if (nodes) releaseItems(*nodes);
}

void SetBackupFolderDelegate::moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) {
  // The item keeps its address and just points to another node, so the outline needs no new
  // pointer. A node that was never shown has no item, and nothing happens.
  if (item) static_cast<FileSystemNodeItem*>(item.get())->m_node = node;
}

void SetBackupFolderDelegate::updateTreeNode(CDPFileSystemNode* node, bool reloadChilds) {
  ui::OutlineView* view = outline();
  if (!tree() || !view) return;
  // A node that already has an item is reloaded alone. A null node, or one without an item, falls
  // through to a reload of the whole outline.
  if (node && node->m_item) {
    view->reloadItem(static_cast<IDPFileSystemItem*>(node->m_item.get()), reloadChilds);
    return;
  }
  view->reloadData();
  // Every top-level row gets its item.
  const int32_t count = numberOfChildrenOfItem(*view, nullptr);
  // The result is dropped on purpose: child() makes the item as a side effect, and selectTreeNode
  // ignores nodes that have none.
  for (int32_t index = 0; index < count; ++index) child(*view, index, nullptr);
}

void SetBackupFolderDelegate::expandTreeNode(CDPFileSystemNode* node) {
  ui::OutlineView* view = outline();
  if (!tree() || !view) return;
  // itemWithNode makes the item if need be, so a node can be expanded before the outline has asked
  // for it.
  if (node)
    view->expandItem(itemWithNode(node));
  else
    view->reloadData();
}

void SetBackupFolderDelegate::selectTreeNode(CDPFileSystemNode* node) {
  ui::OutlineView* view = outline();
  // No item is made here, unlike in expandTreeNode: a node without one has not been handed to the
  // outline and so has no row to select.
  if (!tree() || !view || !node || !node->m_item) return;
  const int32_t row = view->rowForItem(static_cast<IDPFileSystemItem*>(node->m_item.get()));
  if (row < 0) return;
  view->selectRowIndexes(row, false);
  view->scrollRowToVisible(row);
}

void SetBackupFolderDelegate::selectPath(const TString& path) {
  CFPStorageListTree* t = tree();
  if (!t) return;
  // Only notes the wish in the file system object; no row is selected and no check starts here.
  t->m_fileSystem.m_selectPath = path;
  t->m_fileSystem.m_selectPending = true;
}

void SetBackupFolderDelegate::cannotSelect(const TString& title) {
  if (!tree()) return;
  // Goes the way of a failed check, so OK is turned off and support is offered with the title as
  // the error.
  folderInfo(title, false);
}

// The counterpart of checkSelectedFolder: it stops and hides the progress sign, brings back the
// status text and image hidden there, and sets OK by the verdict.
void SetBackupFolderDelegate::folderInfo(const TString& message, bool ok) {
  CSetBackupFolderDelegate& s = m_delegate;
  if (!tree()) return;
  s.m_selectManuallyStatusProgress.stop();
  s.m_selectManuallyStatusProgress.show(false);
  s.m_selectManuallyStatus.show(true);
  s.m_selectManuallyStatusImage.show(true);
  s.m_ok.enable(ok);
  s.m_selectManuallyStatusImage.setImage(ok ? "NSStatusAvailable" : "NSStatusUnavailable");
  // The address passed on is the one checkSelectedFolder stored, not the present text of the
  // field, which may have been edited since.
  if (!ok) s.offerSupport(s.m_enterCredentialValidAddress, message);
  s.m_selectManuallyStatus.setText(message);
}

void SetBackupFolderDelegate::commandReady(IAsyncGuiCommand* command) {
  CFPStorageListTree* t = tree();
  if (!t) return;
  // The command does not say which worker it came from, so the list worker is asked first and the
  // check worker gets it only when the first answers false.
  if (!t->m_listWorker.commandReady(command)) t->m_checkWorker.commandReady(command);
}

void SetBackupFolderDelegate::updateLayout() {
  // Needs no tree test of its own: without a tree the reload asks for the rows and gets a count of
  // zero.
  if (ui::OutlineView* view = outline()) view->reloadData();
}

// ---- new folder -----------------------------------------------------------------------------------

void SetBackupFolderDelegate::newFolder(ui::Object*) {
  std::string name;
  bool named = false;
  runSmallSheet("newfolder", &SetBackupFolderDelegate::m_newFolderWindow, nullptr);
  if (m_newFolderDelegate) named = m_newFolderDelegate->folderName(name);
  CFPStorageListTree* t = tree();
  // Tree and selection are looked up after the sheet has closed, because the modal loop handles
  // events and a node pointer taken earlier might be stale by now.
  CDPFileSystemNode* node = selectedFolderNode();
  if (!named || !t || !node) return;
  // Posted to the list worker, so the cancel that checkSelectedFolder sends to the check worker on
  // a new selection does not touch it.
  t->m_listWorker.post(new CCreateFolderCommand(t->m_fileSystem, *node, TString(name.c_str())));
}
