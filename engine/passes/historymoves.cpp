/*
 * Retires the stored version of a folder's node into its history and readies the node for what the
 * source shows now. moveNodeToHistory first settles the replaced version's name, then queues a
 * body rename or leaves the body in place, redirects pack references, and only then keeps the
 * version in m_history and overwrites the node. For a packed folder it hands the children's packs
 * to moveZipsToHistory, which does the naming and renaming once per pack. Both share the folder's
 * m_storageNames index. Body renames are only queued in the history journal, while the tree
 * changes at once.
 */
#include "engine/passes/historymoves.h"

#include <cstdint>

#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/packbookkeeping.h"
#include "engine/records/CFolderNode.h"
#include "filesystem/nodequeries.h"
#include "foundation/pathutil.h"

void historyNameOfNode(TStorageNameIndex& index, const CFileSystemNode& node, const SStorageNaming& naming,
                       TString& historyName, EErrorCode& status) {
  if (isMovedToHistory(node, naming.m_bmoveFoldersToHistory, naming.m_bmoveFilesToHistory)) {
    historyFileSystemName(node, naming, historyName, index, true, status);
    return;
  }
  // The body stays where it is, so its name is kept as it stands; only the index key is
  // case-folded, so that names differing in case alone meet in one entry.
  historyName = node.m_fileSystemName;
  TString folded;
  normalizeCasefoldPath(historyName, folded, status);
  if (status.isFailure()) return;
  // A null owner marks the name as taken by no current node. The owner test in moveNodeToHistory
  // then fails for it, so the name is not freed there.
  index[folded] = nullptr;
  status.clear();
}

void currentFileSystemName(CFolderNode& folder, CFileSystemNode& node, const SStorageNaming& naming,
                           EErrorCode& status) {
  currentFileSystemName(folder.m_storageNames, node, naming, status);
}

void historyNameOfNode(CFolderNode& folder, const CFileSystemNode& node, const SStorageNaming& naming,
                       TString& historyName, EErrorCode& status) {
  historyNameOfNode(folder.m_storageNames, node, naming, historyName, status);
}

namespace {

void markHistoryFolderNeeded(CFolderNode& folder) {
  // A folder already known to be present keeps that state, so repeated calls never set it back to
  // needed.
  if (folder.m_historyFolderState != historyfolder_present) folder.m_historyFolderState = historyfolder_needed;
}

// The context word is the node's bare address, which nodeOf in listenerutil.h casts back. The node
// must therefore still lie at that address when a listener uses it.
int64_t contextOf(CFileSystemNode& node) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(&node)); }

}  // namespace

void moveZipsToHistory(CFolderNode& folder, CTransactionJournal& history, THistoryPackMap& packs, TString& text,
                       ITransOperListener* listener, const CBackupOption& options, EErrorCode& status) {
  const CCopyOption& copy = options.m_copyOption;
  for (auto& entry : packs) {
    CFileSystemNode& node = *entry.m_value;
    const TString pack = entry.m_key;
    // The entry's own node is left out of the count. If a, b and c use the pack and a is the
    // entry's node, a still current b makes the count non-zero and the pack stays.
    if (numbersOfZippedItemsLeft(folder.m_nodes, pack, true, &node, true) != 0) continue;
    const int32_t users = static_cast<int32_t>(numbersOfZippedItemsLeft(folder.m_nodes, node.m_fileSystemName, false,
                                                                        nullptr, false));
    SStorageNaming naming = storageNaming(copy);
    naming.m_nameOverride = node.m_name;
    naming.m_generation = node.m_state.generation;
    naming.m_bpacked = true;
    naming.m_packCount = users;
    TString historyName;
    historyNameOfNode(folder.m_storageNames, node, naming, historyName, status);
    if (status.isFailure()) {
      // Packs handled in earlier rounds keep their queued renames and changed references when a
      // later one fails.
      status.addPrefix("cannot analyze history item state, ");
      return;
    }
    if (copy.m_bmoveFilesToHistory) {
      markHistoryFolderNeeded(folder);
      text += TString("\n\tMove zip %s to history folder with name %s, reason all items changed",
                      node.m_fileSystemName.c_str(), historyName.c_str());
      history.addRename(node.m_fileSystemName, historyName, listener, contextOf(node), status);
      if (status.isFailure()) return;
      // The pack leaves its plain name, so the index gives that name up. The node still holds the
      // old name here because the references are renamed only afterwards.
      if (!node.m_fileSystemName.isEmpty()) {
        TString folded;
        normalizeCasefoldPath(node.m_fileSystemName, folded, status);
        if (status.isFailure()) return;
        folder.m_storageNames.removeKey(folded);
      }
    }
    // Has to come last: the queued rename and the index removal above read the old name from the
    // node, which this call may rewrite.
    renamePackReferences(folder.m_nodes, pack, historyName);
  }
  status.clear();
}

void moveNodeToHistory(const SHistoryMoves& moves, const CFileSystemNode& present, bool exists, bool sameType,
                       CFileSystemNode& stored, TString& itemText, EErrorCode& status) {
  CFolderNode& folder = moves.m_folder;
  CTransactionJournal& history = moves.m_history;
  ITransOperListener* listener = moves.m_pListener;
  const CBackupOption& options = moves.m_options;
  const int64_t generation = moves.m_generation;
  const CCopyOption& copy = options.m_copyOption;
  const bool packed = isPackedNode(stored);
  // The name of the replaced version.
  const int32_t users =
      packed ? static_cast<int32_t>(numbersOfZippedItemsLeft(folder.m_nodes, stored.m_fileSystemName, false, nullptr,
                                                             false))
             : -1;
  SStorageNaming naming = storageNaming(copy);
  // The history name is built for the replaced version's own generation, the new current name
  // further down for the running one. A version stored in generation 3 and replaced in generation
  // 7 is named with 3, its successor with 7.
  naming.m_generation = stored.m_state.generation;
  naming.m_bpacked = packed;
  naming.m_packCount = users;
  TString historyName;
  historyNameOfNode(folder.m_storageNames, stored, naming, historyName, status);
  if (status.isFailure()) {
    status.addPrefix("cannot analyze history item state, ");
    return;
  }
  // What happens to the body.
  const char* reason = exists && sameType ? "item changed" : "item deleted";
  // Taken before the node is overwritten, so it names the old type. A file replaced by a folder
  // reads "item deleted", yet exists still sends it to the upload branch at the end.
  const TString typeText = nodeTypeName(stored.m_node.type);
  TString text;
  // Tested before the move rule, because without a body there is nothing to rename even where the
  // rule holds.
  if (stored.m_file.flags & kFileNoBody) {
    text = TString("Move %s %s to history with no body, reason: %s", typeText.c_str(), stored.m_name.c_str(), reason);
  } else if (isMovedToHistory(stored, copy.m_bmoveFoldersToHistory, copy.m_bmoveFilesToHistory)) {
    markHistoryFolderNeeded(folder);
    text = TString("Move %s %s to history folder with name %s, reason %s", typeText.c_str(),
                   stored.m_fileSystemName.c_str(), historyName.c_str(), reason);
    history.addRename(stored.m_fileSystemName, historyName, listener, contextOf(stored), status);
    if (status.isFailure()) return;
    if (!exists && !stored.m_fileSystemName.isEmpty()) {
      TString folded;
      normalizeCasefoldPath(stored.m_fileSystemName, folded, status);
      if (status.isFailure()) return;
      // The lookup yields a pointer to the entry, hence two tests: the name must be in the index
      // and must belong to this node. An entry that is null or owned by another node stays.
      const CFileSystemNode* const* owner = folder.m_storageNames.lookup(folded);
      if (owner && *owner == &stored) folder.m_storageNames.removeKey(folded);
    }
  } else {
    text = TString("New generation for %s %s, reason %s", typeText.c_str(), stored.m_fileSystemName.c_str(), reason);
  }
  // The folder records the change.
  folder.m_bchanged = true;
  // Pack lines are appended to itemText later on, so m_changeText keeps the item's own line alone.
  folder.m_changeText = text;
  itemText = text;
  // Pack references.
  if (stored.m_file.flags & (kFileInPack | kFilePackedFolder)) {
    // A copy, since renaming the references may rewrite the stored node's own name. For a new
    // generation both names are equal and the references keep their value.
    const TString oldName = stored.m_fileSystemName;
    renamePackReferences(folder.m_nodes, oldName, historyName);
    if (stored.m_file.flags & kFilePackedFolder) {
      THistoryPackMap packs;
      // Needs the children of the replaced version, so it must run before they are removed from
      // the node below.
      collectZipFiles(stored.m_children, packs, false);
      TString zipText;
      moveZipsToHistory(folder, history, packs, zipText, listener, options, status);
      packs.removeAll();
      if (status.isFailure()) return;
      if (!zipText.isEmpty()) itemText = itemText.isEmpty() ? zipText : itemText + zipText;
    }
  }
  // Older versions that share the stored folder follow it.
  if (stored.m_node.type == node_folder) {
    // Compares with the old name, which the node must therefore still hold. Versions stored under
    // another name have their own folder and are left alone.
    for (CFileSystemNode& version : stored.m_history)
      if (version.m_fileSystemName == stored.m_fileSystemName) version.m_fileSystemName = historyName;
  }
  // The replaced version becomes the newest history version.
  CFileSystemNode& version = keepVersionInHistory(stored);
  version.m_fileSystemName = historyName;
  // The node takes the present version.
  copyNodeAttributes(stored, present);
  stored.m_children.removeAll();
  // A present item waits for its upload under a new current name; a deleted one is marked.
  if (exists) {
    stored.m_state.state = node_waitingforupload;
    SStorageNaming current = storageNaming(copy);
    current.m_generation = generation;
    // Runs after copyNodeAttributes, so the name is made for the present item rather than for the
    // version just retired.
    currentFileSystemName(folder.m_storageNames, stored, current, status);
    if (status.isFailure()) {
      status.addPrefix("cannot analyze item state, ");
      return;
    }
    if (stored.m_node.type == node_folder) stored.m_state.folderExistence = folder_shouldnotexist;
  } else {
    stored.m_state.state = node_deleted;
  }
  status.clear();
}
