/*
 * Carries one source folder through a backup pass, either as an estimate or as the pass that
 * stores. A run object first recovers and loads the folder's node records, then lists the source,
 * compares each item with its record, moves replaced versions to history, packs small items and
 * uploads what waits. At the end it queues the changed subfolders for later passes. The steps
 * share the folder's node map, the listed names and the change lists, and they depend on their
 * order: upload takes only nodes that the comparison left waiting, and the queue must be filled
 * before the node map is emptied.
 */
#include "engine/passes/copyfolder.h"

#include <list>
#include <memory>
#include <vector>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/kit/CFolderSizes.h"
#include "engine/kit/CMatchList.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/historycleanup.h"
#include "engine/passes/historymoves.h"
#include "engine/passes/itemrights.h"
#include "engine/tree/packbookkeeping.h"
#include "engine/passes/sourcescan.h"
#include "engine/tree/storagenamecheck.h"
#include "engine/tree/storagenaming.h"
#include "engine/passes/zippacks.h"
#include "engine/passes/CAcceptAllCollecter.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/CNextItemTree.h"
#include "engine/passes/CUploadItemListener.h"
#include "engine/passes/foldercommit.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CChangeMonitor.h"
#include "filesystem/CFolderChanges.h"
#include "filesystem/nodequeries.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

constexpr int32_t kMaxDepth = kMaxWalkDepth;

// Makes the path's record exist in a change list (recursive: everything below changed too).
void markChanged(CFolderChanges& changes, const TString& path, bool recursively) {
  // The look-up hands back a lock through held. It is released on its own test, not on that of the
  // record, so it cannot stay locked when no record came back.
  CTyCriticalSection* held = nullptr;
  SChangesNode* record = changes.lockParentFolder(path, held);
  if (record && recursively) record->m_recursively = true;
  if (held) held->unlock();
}

// Pointers into the map, taken once so that a loop can work by position, as upload does when it
// returns to the same file for its next part. They are valid only while the nodes stay in the map.
std::vector<CFileSystemNode*> nodesInOrder(TNodeMap& nodes) {
  std::vector<CFileSystemNode*> order;
  for (auto& entry : nodes) order.push_back(&entry.m_value);
  return order;
}

// The flag is cleared as well as set, because a node may still carry the one from an earlier
// upload made with a different key setting.
void setEncryptedFlag(CFileSystemNode& node, const CBackupOption& options) {
  if (options.m_encryptionKey.isEmpty())
    node.m_file.flags &= ~kFileEncrypted;
  else
    node.m_file.flags |= kFileEncrypted;
}

// The state the pass keeps between its steps.
class CFolderPassRun {
 public:
  CFolderPassRun(SFolderPass& pass, CNextItemTree& nextItem, CUploadItemListener& listener)
      : m_pass(pass), m_folder(pass.folder), m_options(pass.options), m_copy(pass.options.m_copyOption),
        m_nextItem(nextItem), m_listener(listener) {
    // The three settings follow from the nodes mode alone, so they are worked out once here and
    // given to each journal the pass creates.
    folderTransactionSettings(m_options.m_nodesMode, m_place, m_plain, m_compressed);
  }

  void run(EErrorCode& status);

 private:
  bool estimate() const { return m_options.m_bestimate; }
  TString itemPath(const CFileSystemNode& node) const { return appendPath(m_folder.m_sourcePath, node.m_name); }
  // Without feedback there is nobody to ask for a stop, so the pass is never stopped here.
  bool stopped(EErrorCode& status) { return m_pass.feedback && m_pass.feedback->checkStop(status); }
  void message(int level, const char* format, const TString& text) {
    if (m_pass.feedback) m_pass.feedback->messagef(level, format, text.c_str());
  }
  void skipVanishedFolder(EErrorCode& status);
  void loadNodes(CTransactionJournal& history, EErrorCode& status);
  void settleTransaction();
  void cleanUp();
  void listSource(EErrorCode& status, bool& vanished);
  // An estimate names no skipped item, and the storing pass walks only the folders the estimate found
  // changed: a folder where the estimate met items the backup cannot keep is noted in the monitor, so
  // that the storing pass looks at it again and names them, in every run that meets them. It stays out
  // of the change list: nothing of it is stored again, and no record on the way is rewritten for it.
  void passOnSkippedItems();
  void testChangedSubfolders(EErrorCode& status);
  void checkStoredSubfolders(EErrorCode& status);
  void analyzeItems(CTransactionJournal& history, TString& description, EErrorCode& status);
  void analyzeItem(CFileSystemNode& node, CTransactionJournal& history, TString& itemText, bool& skipName,
                   EErrorCode& status);
  bool analyzeWaitingItem(CFileSystemNode& node, const TString& path, bool listed, EErrorCode& status);
  // An item stored in the running generation that changed since: its version is no committed
  // generation's, so it is replaced rather than kept in the history. The body it had is deleted in
  // the history transaction (a pack only when no other item uses it); the node takes the present
  // facts and waits for upload under its storage name.
  void replaceUncommittedVersion(CFileSystemNode& node, const SNode& present, CTransactionJournal& history,
                                 TString& itemText, EErrorCode& status);
  void addFolderGenerations();
  void upload(EErrorCode& status);
  void recordSize();
  void queueSubfolders();
  void newStorageName(CFileSystemNode& node, const char* prefix, EErrorCode& status) {
    currentFileSystemName(m_folder, node, storageNaming(m_copy), status);
    if (status.isFailure()) status.addPrefix(prefix);
  }

  SFolderPass& m_pass;
  CFolderNode& m_folder;
  CBackupOption& m_options;
  CCopyOption& m_copy;
  CNextItemTree& m_nextItem;
  CUploadItemListener& m_listener;
  int32_t m_place = 0;
  bool m_plain = true;
  int32_t m_compressed = 0;
  // The names found in the source by listSource. Later steps take a node whose name is missing
  // here as absent from the source, so the map must be filled before testChangedSubfolders and
  // analyzeItems run.
  map<TString, bool> m_listed;
};

void CFolderPassRun::skipVanishedFolder(EErrorCode& status) {
  message(kLevelDetail, "Source folder %s disappear during upload - SKIP", m_folder.m_sourcePath);
  // Only a storing pass makes sure that the node file exists. The vanished folder then counts as
  // handled, and the status is cleared.
  if (!estimate()) {
    ensureNodeFile(m_pass.run, m_folder, &m_listener, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CFolderPassRun::loadNodes(CTransactionJournal& history, EErrorCode& status) {
  const bool isNew = m_folder.m_folderExistence == folder_shouldnotexist;
  if (!isFlatNodesMode(m_options.m_nodesMode)) {
    // A new folder has no saved records here, so nothing is rolled back or loaded. m_bnodesLoaded
    // stays false, which later makes cleanUp mark the folder as changed and makes run write its
    // records at the end.
    if (isNew) {
      status.clear();
      return;
    }
  } else if (estimate() && isNew) {
    // An estimate stores nothing, so a new folder has no record file to read in flat mode. The
    // empty node map is declared loaded, and the following steps treat it as a valid but empty
    // record.
    m_folder.m_version = 1;
    m_folder.m_bnodesLoaded = true;
    status.clear();
    return;
  }
  rollbackFolderTransaction(m_pass.run, m_folder, history, status);
  if (status.isFailure()) return;
  // In flat mode the record file is expected even for a new folder, because the parent's upload
  // writes an empty record together with the folder. In the other modes only a folder that should
  // exist must have one.
  const bool expectExists = isFlatNodesMode(m_options.m_nodesMode) || m_folder.m_folderExistence == folder_shouldexist;
  loadSavedNodes(m_pass.run, m_folder, expectExists, status);
}

void CFolderPassRun::settleTransaction() {
  CTransactionStat& stat = m_folder.m_transactionStat;
  // The folder's statistics lock is taken first and the copy-folder bookkeeping lock second. Code
  // that needs both has to keep this order, or two workers could wait for each other.
  CTyLockGuard guard(stat.m_lock);
  bool kept = true;
  auto zeroCounters = [&stat]() {
    stat.m_stage1Bytes = 0;
    stat.m_stage1Volume = 0;
    stat.m_items.m_stage1Folders = 0;
    stat.m_items.m_stage1Files = 0;
    stat.m_items.m_stage1NodeFiles = 0;
  };
  if (!isFlatNodesMode(m_options.m_nodesMode)) {
    // The counters belong to one transaction. If the folder was already worked on under the
    // running identifier they are kept, so that a resumed pass goes on counting; under another
    // identifier they start from zero.
    if (stat.m_reserved1 != m_copy.m_transactionId) {
      zeroCounters();
      stat.m_reserved1 = m_copy.m_transactionId;
      kept = false;
    }
  } else {
    CCopyFolderTransactions& bookkeeping = m_copy.m_copyFolderTransactions;
    CTyLockGuard books(bookkeeping.m_lock);
    // 0 is what a record written before any copy-folder transaction holds; a run's identifier never is.
    const bool unset = stat.m_reserved1 == ~0ull || stat.m_reserved1 == 0;
    // In flat mode each folder has its own transaction number. With the shared counter at 7, a
    // folder holding the committed number 5 gets zeroed counters and number 8, while a folder
    // holding 6 that is not committed keeps both its number and its counters.
    if (unset || bookkeeping.m_commitedCopyFolderTransactions.contains(stat.m_reserved1)) {
      zeroCounters();
      bookkeeping.m_copyFolderTransaction += 1;
      stat.m_reserved1 = bookkeeping.m_copyFolderTransaction;
      kept = false;
    }
    // Kept or new, the number is put on the list to commit.
    bookkeeping.m_toCommitCopyFolderTransactions[stat.m_reserved1] = true;
  }
  stat.setStage(1);
  // Counters that were kept mean the folder was already worked on in this transaction, so its path
  // is put into the change list again. Clearing the flag makes this happen once per copyFolder
  // call.
  if (kept && m_folder.m_bsyncParentChanges) {
    markChanged(m_pass.changes, m_folder.m_sourcePath, false);
    m_folder.m_bsyncParentChanges = false;
  }
}

void CFolderPassRun::cleanUp() {
  const int64_t generation = m_copy.m_generation;
  // Without loaded records there is no history to clean. The folder is noted in both change lists,
  // so the estimate's findings and the storing pass's own list both contain it.
  if (!m_folder.m_bnodesLoaded) {
    markChanged(m_pass.monitor.m_collectedChanges, m_folder.m_sourcePath, false);
    markChanged(m_pass.changes, m_folder.m_sourcePath, false);
    return;
  }
  // Removing old versions alters the records even if the source did not change, so m_bchanged is
  // set to have them saved at the end of run.
  if (cleanUpNodes(m_folder.m_nodes, m_options.m_generations, generation)) {
    m_folder.m_bchanged = true;
    m_folder.m_changeText = "Remove unused history";
  }
  if (!estimate()) return;
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.state != node_current) continue;
    if (!node.m_folderGenerations.contains(generation)) continue;
    // A subfolder that already carries the running generation is noted as changed, so the storing
    // pass visits it again. If that is its only generation, everything below it is noted too. At
    // generation 7, a folder with generations 7 alone is marked recursively, while one with 5 and
    // 7 is marked by itself.
    markChanged(m_pass.monitor.m_collectedChanges, itemPath(node), node.m_folderGenerations.count() < 2);
  }
}

void CFolderPassRun::listSource(EErrorCode& status, bool& vanished) {
  vanished = false;
  m_listed.removeAll();
  listSourceFolder(m_folder.m_sourcePath,
                   {m_pass.source, m_pass.feedback, &m_pass.matchList, !estimate(), &m_pass.skippedItems},
                   m_folder.m_nodes, m_listed, status);
  if (status.isSuccess() || status.isStopped()) {
    checkNodes(m_folder.m_nodes, m_copy.m_bmoveFoldersToHistory, m_copy.m_bmoveFilesToHistory, false, status);
    if (status.isFailure()) return;
    for (auto& entry : m_folder.m_nodes) {
      CFileSystemNode& node = entry.m_value;
      applyExclusionRules(m_folder.m_sourcePath, node, m_pass.feedback, m_pass.matchList, status);
      if (status.isFailure()) return;
      // m_listed holds names without facts, so default facts are passed here. The item is tested
      // again with its real facts once analyzeItem or analyzeWaitingItem has looked it up.
      if (!node.m_state.excluded && m_listed.contains(node.m_name) &&
          !keepStorableItem(m_folder.m_sourcePath, m_folder.m_depth, node, SNode(), m_pass.feedback, !estimate()))
        m_pass.skippedItems = true;
    }
    status.clear();
    return;
  }
  // The listing failed. The folder is looked at again to tell three cases apart: it is gone, it is
  // there but may not be read, or something really went wrong.
  SNode again;
  bool exists = false;
  EErrorCode check;
  m_pass.source->statNodeForced(m_folder.m_sourcePath, again, exists, true, check);
  if (check.isFailure()) {
    // Without the helper a plain look still tells whether the folder is there.
    EErrorCode plain;
    m_pass.source->statNode(m_folder.m_sourcePath, again, exists, plain);
    if (plain.isSuccess()) check.clear();
  }
  const TString prefix("cannot analyze folder %s, ", m_folder.m_sourcePath.c_str());
  if (check.isFailure()) {
    status.add(check);
    status.addPrefix(prefix.c_str());
    return;
  }
  // The folder is still there and access was not denied, so the failure of the listing is a real
  // one and is returned with the folder's path in front.
  if (exists && again.type == node_folder && !status.m_bAccessDenied) {
    status.addPrefix(prefix.c_str());
    return;
  }
  // Set for an unreadable folder as well as for a missing one, because run must stop in both
  // cases. Going on with an empty list of names would make the stored items look deleted from the
  // source.
  vanished = true;
  if (exists && again.type == node_folder) {
    // A folder this account may not read is skipped, named and counted; it keeps what it held.
    reportSkippedItem(parentFolder(m_folder.m_sourcePath), lastPathComponent(m_folder.m_sourcePath),
                      "it cannot be read", m_pass.feedback, !estimate());
    m_pass.skippedItems = true;
    // Called here because run returns right after this and does not reach its own call at the end.
    passOnSkippedItems();
    status.clear();
    if (!estimate()) ensureNodeFile(m_pass.run, m_folder, &m_listener, status);
    return;
  }
  status.clear();
  skipVanishedFolder(status);
}

void CFolderPassRun::passOnSkippedItems() {
  if (estimate() && m_pass.skippedItems) m_pass.monitor.noteSkippedItems(m_folder.m_sourcePath);
}

void CFolderPassRun::testChangedSubfolders(EErrorCode& status) {
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current) continue;
    const TString path = itemPath(node);
    SNode present;
    bool exists = false;
    m_pass.source->statNode(path, present, exists, status);
    if (status.isFailure()) return;
    // A subfolder that is gone or was replaced by another type is left alone here; analyzeItem
    // decides what becomes of its record.
    if (!m_listed.contains(node.m_name) || !exists || present.type != node_folder) continue;
    if (!estimate()) {
      // The storing pass does not search for changes itself. It relies on the change list and on
      // the folders noted for skipped items, so a subfolder found in neither is not queued.
      node.m_state.changed = m_pass.changes.isPathChanged(path) || m_pass.monitor.leadsToSkippedItems(path);
    } else if (!m_copy.m_bfullScan) {
      // The estimate gathers the changes below the subfolder first and only then asks whether
      // there were any. In a full scan nothing is gathered, and the node's changed flag stays as
      // it is.
      if (!m_pass.monitor.m_matchList) {
        status.setFailure("cannot collect folder change without match list");
        return;
      }
      collectFolderChanges(&m_pass.monitor, path, present,
                           {&m_pass.monitor, m_pass.source, m_pass.feedback, true, m_pass.calculator}, status);
      if (status.isFailure()) return;
      status.clear();
      node.m_state.changed = m_pass.monitor.isFolderChanged(path, present.device);
    }
  }
  status.clear();
}

void CFolderPassRun::checkStoredSubfolders(EErrorCode& status) {
  // The checks are collected in one journal and run together, before analyzeItems and upload. A
  // subfolder whose stored copy is missing can then be forgotten by the listener in time for this
  // pass to deal with it.
  CTransactionJournal check(m_place, m_plain, m_compressed);
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current) continue;
    // Unchanged subfolders are not visited, so they are not looked up. A packed folder has no
    // stored folder of its own to check.
    if (!node.m_state.changed || isPackedFolder(node)) continue;
    check.addFolderCheck(node.m_fileSystemName, &m_listener, &node, 0, status);
    if (status.isFailure()) return;
  }
  if (check.m_operations.count() == 0) {
    status.clear();
    return;
  }
  check.execute(m_pass.run, m_folder.m_destinationPath, computerFolderPath(m_options.m_storageLocation),
                &m_options.m_verifyMode, nullptr, true, status);
}

// An item still waiting for its upload: looked at again; present, it keeps waiting under a new
// storage name (unless a device rule now excludes it), gone, it becomes deleted and its storage name
// is given back. Either way the folder changed. False when a device rule excluded it (the status as the
// rule left it).
void CFolderPassRun::replaceUncommittedVersion(CFileSystemNode& node, const SNode& present,
                                               CTransactionJournal& history, TString& itemText, EErrorCode& status) {
  const TString stored = node.m_fileSystemName;
  itemText = TString("Store %s %s again, reason item changed since it was stored in generation %lli",
                     nodeTypeName(node.m_node.type).c_str(), node.m_name.c_str(),
                     static_cast<long long>(m_copy.m_generation));
  // Its body goes with the history transaction (a pack only when no other item uses it): nothing will
  // name it once the new version is stored.
  const bool packed = (node.m_file.flags & (kFileInPack | kFilePackedFolder)) != 0;
  const bool packInUse =
      packed && numbersOfZippedItemsLeft(m_folder.m_nodes, stored, false, &node, false) != 0;
  // Nothing is deleted when the node has no stored name, was stored without a body, or sits in a
  // pack that other items still need. For example, a changed file that shares a pack with two
  // others leaves the pack in place.
  if (!stored.isEmpty() && !(node.m_file.flags & kFileNoBody) && !packInUse) {
    history.addDelete(nullptr, stored, node.m_node, m_pass.storage, &m_listener, 0, status);
    if (status.isFailure()) return;
  }
  // The delete above was built from the old facts and the old name, so the node may be overwritten
  // only after it. Fresh file data also drops the old digests and flags, which describe the body
  // that is going away.
  node.m_node = present;
  node.m_file = SFile();
  node.m_children.removeAll();
  node.m_attributes = SAttributes();
  node.m_state.state = node_waitingforupload;
  newStorageName(node, "cannot analyze item state, ", status);
  if (status.isFailure()) return;
  m_folder.m_bchanged = true;
  m_folder.m_changeText = itemText;
  status.clear();
}

bool CFolderPassRun::analyzeWaitingItem(CFileSystemNode& node, const TString& path, bool listed, EErrorCode& status) {
  const int64_t generation = m_copy.m_generation;
  const SNode& folderFacts = m_folder.m_folderNode;
  bool exists = false;
  if (listed) {
    // A failed look-up also returns true, so the caller has to test the status as well as the
    // result.
    statItemNode(node, path, generation, exists, m_pass.source, status);
    if (status.isFailure()) return true;
  } else {
    markItemAbsent(node, path, generation);
  }
  if (node.m_node.type == node_notanode &&
      !keepStorableItem(m_folder.m_sourcePath, m_folder.m_depth, node, node.m_node, m_pass.feedback, !estimate())) {
    m_pass.skippedItems = true;
    return false;
  }
  if (exists && node.m_node.type != node_node) {
    // An item on another device than the folder is a mount point. This is settled before the
    // device rule is applied, which may then exclude the item.
    node.m_state.mountPoint = node.m_node.device != folderFacts.device;
    applyIncludedDeviceRule(m_folder.m_sourcePath, node, node.m_node, m_pass.feedback, m_pass.matchList, status);
    if (node.m_state.excluded) return false;
    if (!keepStorableItem(m_folder.m_sourcePath, m_folder.m_depth, node, node.m_node, m_pass.feedback, !estimate())) {
      m_pass.skippedItems = true;
      return false;
    }
    newStorageName(node, "cannot analyze item state, ", status);
    if (status.isFailure()) return true;
    // The folder was never stored, so its own pass must not expect to find anything on the
    // storage.
    if (node.m_node.type == node_folder) node.m_state.folderExistence = folder_shouldnotexist;
  } else {
    node.m_state.state = node_deleted;
    const bool isFolder = node.m_node.type == node_folder;
    if (!node.m_fileSystemName.isEmpty() &&
        ((isFolder && m_copy.m_bmoveFoldersToHistory) || (!isFolder && m_copy.m_bmoveFilesToHistory))) {
      TString folded;
      normalizeCasefoldPath(node.m_fileSystemName, folded, status);
      if (status.isFailure()) return true;
      // The index is keyed by the case-folded name. The entry is removed only if it points to this
      // node; otherwise another item that owns the same folded name would lose its reservation.
      const CFileSystemNode* const* owner = m_folder.m_storageNames.lookup(folded);
      if (owner && *owner == &node) m_folder.m_storageNames.removeKey(folded);
    }
  }
  m_folder.m_bchanged = true;
  m_folder.m_changeText = TString("New item %s waiting for upload", node.m_name.c_str());
  status.clear();
  return true;
}

void CFolderPassRun::analyzeItem(CFileSystemNode& node, CTransactionJournal& history, TString& itemText,
                                 bool& skipName, EErrorCode& status) {
  const int64_t generation = m_copy.m_generation;
  const TString path = itemPath(node);
  const bool listed = m_listed.contains(node.m_name);
  const SNode& folderFacts = m_folder.m_folderNode;
  // True tells analyzeItems not to give the node a node file name. It starts that way so that
  // early returns, such as those for excluded items and failures, need not set it.
  skipName = true;

  if (node.m_state.state == node_waitingforupload) {
    if (!analyzeWaitingItem(node, path, listed, status) || status.isFailure()) return;
    skipName = false;
    status.clear();
    return;
  }
  // The remaining states, such as deleted, hold no current version to compare with the source.
  if (node.m_state.state != node_current) {
    skipName = false;
    status.clear();
    return;
  }

  // The source is looked up into a separate node, because the stored record must stay untouched
  // until the two have been compared.
  CFileSystemNode present;
  SAttributes presentRights;
  bool exists = false;
  if (listed) {
    statItemNode(present, path, generation, exists, m_pass.source, status, &presentRights);
    if (status.isFailure()) return;
  } else {
    markItemAbsent(present, path, generation);
  }
  // Replaced by an item that cannot be kept: named, and the stored one counts as deleted.
  if (present.m_node.type == node_notanode) {
    reportSkippedItem(m_folder.m_sourcePath, node.m_name,
                      unstorableReason(node.m_name, m_folder.m_depth, present.m_node), m_pass.feedback, !estimate());
    m_pass.skippedItems = true;
  }
  if (!exists) present.m_node.type = node_node;
  const bool sameType = exists && present.m_node.type == node.m_node.type;
  const int64_t previousGeneration = node.m_state.generation;
  // A vanished item has type node_node by now, so a file stored in this generation and deleted
  // since does not match here and is treated further down as gone.
  if (previousGeneration == generation && present.m_node.type == node.m_node.type) {
    // Stored in this very generation: by an earlier pass of this run, or by an interrupted run that
    // this one completes (it takes the same generation). No committed generation holds that version,
    // so it is compared with the source like any other; a folder's contents are its own pass's.
    if (node.m_node.type == node_folder ||
        (present.m_node.size == node.m_node.size && present.m_node.mtime == node.m_node.mtime &&
         !itemRightsChanged(node, path, m_pass.source, &presentRights))) {
      node.m_state.folderExistence = folder_maynotexist;
      status.clear();
      return;
    }
    replaceUncommittedVersion(node, present.m_node, history, itemText, status);
    skipName = false;
    return;
  }
  // An absent mount point is excluded instead of being taken as deleted. Otherwise, unmounting a
  // disk before a run would move its stored content to history.
  if (node.m_state.mountPoint && !exists) {
    node.m_state.excluded = true;
    message(kLevelAlways, "mount point %s is excluded because it is not mounted", path);
    status.clear();
    return;
  }
  if (exists) {
    node.m_state.mountPoint = present.m_node.device != folderFacts.device;
    applyIncludedDeviceRule(m_folder.m_sourcePath, node, present.m_node, m_pass.feedback, m_pass.matchList, status);
    if (node.m_state.excluded) return;
    if (!keepStorableItem(m_folder.m_sourcePath, m_folder.m_depth, node, present.m_node, m_pass.feedback, !estimate())) {
      m_pass.skippedItems = true;
      return;
    }
  }
  // Size, time and rights must all agree. A file with the same size and time but other rights
  // still gets a new version. For a folder this covers only its own facts; changes to its contents
  // are carried by the changed flag.
  if (sameType && present.m_node.size == node.m_node.size && present.m_node.mtime == node.m_node.mtime &&
      !itemRightsChanged(node, path, m_pass.source, &presentRights)) {
    node.m_state.folderExistence = previousGeneration == generation ? folder_maynotexist : folder_shouldexist;
    skipName = false;
    status.clear();
    return;
  }
  // A folder whose own facts changed keeps its stored folder. Only its attributes are read anew,
  // and the former facts become a history version, so no storage operation is added to the history
  // journal.
  if (sameType && node.m_node.type == node_folder) {
    itemText = TString("Folder %s attributes changed", node.m_name.c_str());
    m_folder.m_changeText = itemText;
    m_folder.m_bchanged = true;
    SAttributes attributes;
    m_pass.source->getAttr(path, attributes, status);
    if (status.isFailure()) {
      SNode again;
      bool stillThere = false;
      EErrorCode check;
      m_pass.source->statNodeForced(path, again, stillThere, true, check);
      if (check.isFailure()) {
        status.add(check);
        return;
      }
      // The status still holds the failure from reading the attributes, so returning here passes
      // it on. If the folder has vanished instead, the failure is dropped and the record keeps its
      // former facts.
      if (stillThere && again.type == node_folder) return;
      message(kLevelDetail, "Source folder %s disappear during upload - SKIP", path);
      node.m_state.folderExistence = previousGeneration == generation ? folder_maynotexist : folder_shouldexist;
      status.clear();
      return;
    }
    logMessage(kTraceInner, "copyNodeAttributes %s", path.c_str());
    // A small folder keeps its items; its history copy holds the folder's facts only.
    const bool packed = isPackedFolder(node);
    CFileSystemNode& copy = packed ? keepFolderFactsInHistory(node) : keepVersionInHistory(node);
    node.m_node = present.m_node;
    node.m_attributes = attributes;
    node.m_state.generation = generation;
    node.m_state.state = node_current;
    if (!packed) node.m_children.removeAll();
    node.m_state.folderExistence = copy.m_state.generation == generation ? folder_maynotexist : folder_shouldexist;
    skipName = false;
    status.clear();
    return;
  }

  // Replaced or gone: the pack stays where it is while other items still use it.
  const bool keepPack =
      ((node.m_file.flags & kFileInPack) &&
       numbersOfZippedItemsLeft(m_folder.m_nodes, node.m_fileSystemName, false, &node, false) != 0) ||
      (isPackedFolder(node) && numbersOfZippedItemsLeft(m_folder.m_nodes, node.m_fileSystemName, true, &node, false) != 0);
  if (keepPack) {
    itemText = TString("New generation for %s %s, do not move zip %s, reason %s", nodeTypeName(node.m_node.type).c_str(),
                       node.m_name.c_str(), node.m_fileSystemName.c_str(), exists ? "item changed" : "item deleted");
    // The version has to be copied before the node is reset, because the copy is what still names
    // the pack. The node then starts afresh: waiting under a new storage name if the item exists,
    // deleted if it does not.
    keepVersionInHistory(node);
    node.m_node = present.m_node;
    node.m_state.generation = generation;
    node.m_file = SFile();
    node.m_children.removeAll();
    node.m_attributes = SAttributes();
    if (exists) {
      node.m_state.state = node_waitingforupload;
      newStorageName(node, "cannot analyze item state, ", status);
      if (status.isFailure()) return;
      if (node.m_node.type == node_folder) node.m_state.folderExistence = folder_shouldnotexist;
    } else {
      node.m_state.state = node_deleted;
    }
    m_folder.m_bchanged = true;
    m_folder.m_changeText = itemText;
  } else {
    // The present node was looked up without a name, so it takes the stored one before it is
    // handed on. The storage operations go into the history journal and are executed later by run.
    present.m_name = node.m_name;
    moveNodeToHistory({m_folder, history, &m_listener, m_options, generation}, present, exists, sameType, node, itemText,
                      status);
    if (status.isFailure()) return;
  }
  skipName = false;
  status.clear();
}

void CFolderPassRun::analyzeItems(CTransactionJournal& history, TString& description, EErrorCode& status) {
  for (CFileSystemNode* entry : nodesInOrder(m_folder.m_nodes)) {
    CFileSystemNode& node = *entry;
    TString itemText;
    if (stopped(status)) return;
    bool skipName = true;
    if (node.m_state.excluded) {
      status.clear();
    } else {
      analyzeItem(node, history, itemText, skipName, status);
      if (status.isFailure()) return;
      // In flat mode a new folder keeps its records in a file of its own. The name must be
      // assigned now, because upload writes an empty record under it.
      if (!skipName && isFlatNodesMode(m_options.m_nodesMode) && node.m_node.type == node_folder &&
          node.m_state.state == node_waitingforupload) {
        assignNodeFileName(node, m_options, m_pass.storage, status);
        if (status.isFailure()) return;
      }
      status.clear();
    }
    // A subfolder waiting for upload is noted in the collected changes, so that the storing pass
    // finds its way to it.
    if (node.m_node.type == node_folder && !node.m_state.excluded && node.m_state.state == node_waitingforupload)
      markChanged(m_pass.monitor.m_collectedChanges, itemPath(node), false);
    if (!itemText.isEmpty()) description += TString("\n\t") + itemText;
  }
  status.clear();
}

void CFolderPassRun::addFolderGenerations() {
  if (estimate()) return;
  const int64_t generation = m_copy.m_generation;
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded) continue;
    if (node.m_folderGenerations.contains(generation)) continue;
    // A changed subfolder gets the running generation in its list once. At generation 7 a changed
    // folder with generation 5 ends up with 5 and 7, and a second pass in the same run leaves it
    // so.
    if (!m_pass.changes.isPathChanged(itemPath(node))) continue;
    node.m_folderGenerations[generation] = true;
    m_folder.m_bchanged = true;
    m_folder.m_changeText = TString("Add generation %lli to folder %s", static_cast<long long>(generation),
                                    m_folder.m_sourcePath.c_str());
  }
}

// Waiting items are sent in batches, each run as a transaction of its own. Small items are grouped
// up to the part size, and large files go one part per batch. With a part size of 1000, files of
// 400, 500 and 300 bytes make two batches: 400 and 500 together, since adding 300 would give 1200,
// and then 300.
void CFolderPassRun::upload(EErrorCode& status) {
  const int64_t partSize = m_options.m_partSize;
  const bool partsAllowed = !(m_pass.storage->capabilities() & fs_noparts);
  const SEncryptionParams encryption = bodyWriteCipher(m_options.m_encryptionKey);
  std::vector<CFileSystemNode*> order = nodesInOrder(m_folder.m_nodes);
  size_t i = 0;
  while (i < order.size()) {
    CTransactionJournal batch(m_place, m_plain, m_compressed);
    TString description("Upload transaction for folder %s", m_folder.m_sourcePath.c_str());
    // The batch holds pointers to these records and to endReached, so they are declared outside
    // the branches and live until the batch has been executed. The list of pointers keeps each
    // record at a fixed address while more are added.
    std::list<std::unique_ptr<CFolderNode>> emptyRecords;
    bool endReached = false;
    size_t next = i + 1;
    CFileSystemNode& first = *order[i];
    bool partUpload = false;
    int64_t offsetBefore = first.m_file.offset;
    // A file also takes this path when a part upload was already begun, which an offset other than
    // -1 shows. It then continues from that offset.
    if (partsAllowed && (first.m_node.size > partSize || first.m_file.offset != -1)) {
      if (first.m_state.state != node_waitingforupload || first.m_state.excluded) {
        ++i;
        continue;
      }
      partUpload = true;
      setEncryptedFlag(first, m_options);
      const int64_t offset = first.m_file.offset == -1 ? 0 : first.m_file.offset;
      description += TString("\n\tUpload part %s %s offset %lli with file system name %s",
                             nodeTypeName(first.m_node.type).c_str(), first.m_name.c_str(),
                             static_cast<long long>(offset), first.m_fileSystemName.c_str());
      SUploadItem item;
      item.m_sourcePath = itemPath(first);
      item.m_target = first.m_fileSystemName;
      item.m_size = first.m_node.size;
      item.m_encryption = encryption;
      item.m_readAttributes = &first.m_attributes;
      item.m_copyFlag = m_copy.m_bcopyFlag;
      item.m_digestMode = 1;
      batch.addUploadPart(item, SUploadPart{offset, static_cast<int32_t>(partSize), &endReached}, &m_listener, &first,
                          status);
      if (status.isFailure()) return;
      // The position stays on this file; whether another part follows is decided after the batch
      // has run.
      next = i;
    } else {
      int64_t weight = 0;
      size_t j = i;
      for (; j < order.size(); ++j) {
        CFileSystemNode& node = *order[j];
        if (node.m_state.state != node_waitingforupload || node.m_state.excluded) continue;
        // Folders and links count as a fixed 256, so many of them cannot pile up in one batch.
        // With a part size of 1000, three folders weigh 768 and fit, and a fourth would reach 1024
        // and starts the next batch.
        const int64_t w = node.m_node.type == node_file ? node.m_node.size : 256;
        // Where parts are not allowed, the first item with weight is accepted whatever its size. A
        // file of 2500 bytes with a part size of 1000 then goes whole, and the next waiting item
        // starts another batch.
        if (partsAllowed || weight != 0) {
          if (weight + w > partSize || node.m_file.offset != -1) break;
        } else if (node.m_file.offset != -1) {
          // A part upload begun on a storage that now takes whole files only: start over.
          if (!node.m_fileSystemName.isEmpty()) {
            m_pass.storage->deleteNode(appendPath(m_folder.m_destinationPath, node.m_fileSystemName), false, status);
            if (status.isFailure()) return;
          }
          // The digests of the earlier parts must go together with the offset, or they would be
          // mixed with those of the new whole upload.
          node.m_file.offset = -1;
          node.m_file.pieceHashes.removeAll();
        }
        newStorageName(node, "cannot copy folder, ", status);
        if (status.isFailure()) return;
        weight += w;
        setEncryptedFlag(node, m_options);
        // If links are not copied as items, only the link's record is kept, and the description
        // says that it has no body.
        const bool bodyless = node.m_node.type == node_link && !m_copy.m_bcopyLinks;
        if (bodyless)
          description += TString("\n\tUpload %s %s with no body", "link", node.m_name.c_str());
        else
          description += TString("\n\tUpload %s %s with file system name %s", nodeTypeName(node.m_node.type).c_str(),
                                 node.m_name.c_str(), node.m_fileSystemName.c_str());
        SUploadItem item;
        item.m_sourcePath = itemPath(node);
        item.m_target = node.m_fileSystemName;
        item.m_size = node.m_node.size;
        item.m_nodeType = node.m_node.type;
        item.m_encryption = encryption;
        item.m_readAttributes = &node.m_attributes;
        item.m_copyLinks = m_copy.m_bcopyLinks ? 1 : 0;
        item.m_copyFlag = m_copy.m_bcopyFlag;
        item.m_digestMode = 1;
        CTransOper* operation = batch.addUpload(item, &m_listener, &node, status);
        if (status.isFailure()) return;
        // The new folder's own pass will expect a record file in flat mode, so an empty one is
        // written in the same batch. It is tied to the folder's upload operation through the
        // second argument.
        if (node.m_node.type == node_folder && isFlatNodesMode(m_options.m_nodesMode)) {
          CFolderNode& record = *emptyRecords.emplace_back(std::make_unique<CFolderNode>());
          record.m_version = 1;
          bool compressed = false;
          SRecordWrite write;
          nodeRecordFrame(m_options.m_nodesMode, m_options.m_encryptionKey, compressed, write.m_encryption);
          write.m_serializer = &record;
          write.m_target = node.m_nodeFileName;
          write.m_serializeMode = compressed ? 1 : 0;
          batch.addSerialize(write, operation, m_pass.storage, nullptr, 0, status);
          if (status.isFailure()) return;
        }
      }
      next = j;
      // If not even the first item fitted, the position still moves on, which keeps the loop from
      // repeating forever.
      if (j == i) next = i + 1;
    }
    // The batch is empty when the items passed over were not waiting or were excluded, and then no
    // transaction is run.
    if (batch.m_operations.count() != 0) {
      executeFolderTransaction(m_pass.run, m_folder, batch, description, &m_listener, status);
      if (status.isFailure()) return;
      if (stopped(status)) return;
    }
    if (partUpload) {
      // The listener moves the offset as parts are stored. A file of 2500 bytes with a part size
      // of 1000 goes from -1 to 1000 and 2000 and becomes current with the third part. If the
      // offset did not move, the file is left behind instead of being tried without end.
      const bool progressed = first.m_file.offset != offsetBefore;
      if (first.m_state.state != node_waitingforupload || first.m_state.excluded || !progressed) next = i + 1;
    }
    i = next;
  }
  status.clear();
}

void CFolderPassRun::recordSize() {
  if (!estimate()) return;
  int64_t bytes = 0;
  {
    CTyLockGuard guard(m_folder.m_transactionStat.m_lock);
    bytes = m_folder.m_transactionStat.m_stage1Bytes;
  }
  CFolderSizes& sizes = m_pass.sizes;
  sizes.m_lock.lock();
  SSizesFolder* record = sizes.folderWithPath(m_folder.m_sourcePath);
  // The record is locked before the list is released, so no other worker can get between finding
  // the record and writing its size.
  record->m_lock.lock();
  sizes.m_lock.unlock();
  record->m_size = bytes;
  record->m_lock.unlock();
}

void CFolderPassRun::queueSubfolders() {
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current) continue;
    // The same conditions as in checkStoredSubfolders. Items of a packed folder are kept in its
    // node, so it needs no pass of its own.
    if (!node.m_state.changed || isPackedFolder(node)) continue;
    const TString source = itemPath(node);
    const TString destination = appendPath(m_folder.m_destinationPath, node.m_fileSystemName);
    logMessage(kTraceDetail, "add subfolder %s %s %s", source.c_str(), destination.c_str(),
               folderExistenceName(node.m_state.folderExistence));
    m_nextItem.setNextItem(source, destination, TString(), node.m_nodeFileName, -1, node.m_state.folderExistence);
  }
}

void CFolderPassRun::run(EErrorCode& status) {
  CFolderNode& folder = m_folder;
  logMessage(kTraceNote, "copyFolder %s %s %s", folder.m_sourcePath.c_str(), folder.m_destinationPath.c_str(),
             folderExistenceName(folder.m_folderExistence));
  // The depth, a stop, and whether the source folder is still there.
  if (folder.m_depth >= kMaxDepth) {
    status.setFailuref("We are too deep in the subfolders: %i level (it may be infinite loop in the file system)",
                       folder.m_depth);
    return;
  }
  if (stopped(status)) return;
  bool exists = false;
  m_pass.source->statNode(folder.m_sourcePath, folder.m_folderNode, exists, status);
  if (status.isFailure()) return;
  if (!exists || folder.m_folderNode.type != node_folder) {
    skipVanishedFolder(status);
    return;
  }
  // A full scan still records the volume's newest event for the next run.
  if (estimate() && m_copy.m_bfullScan) {
    CAcceptAllCollecter acceptAll;
    collectFolderChanges(&m_pass.monitor, folder.m_sourcePath, folder.m_folderNode,
                         {&acceptAll, m_pass.source, m_pass.feedback, false, m_pass.calculator}, status);
    if (status.isFailure()) return;
    status.clear();
  }
  // Roll back an unfinished transaction and load the node records.
  CTransactionJournal history(m_place, m_plain, m_compressed);
  loadNodes(history, status);
  if (status.isFailure()) return;
  // The rollback worked with this journal, and analyzeItems fills it next. It is emptied so that
  // operations of the rollback are not executed again with the history moves.
  history.reset();
  // Progress, and the folder's transaction state settled.
  if (estimate() && m_pass.feedback) m_pass.feedback->progressf("Estimate: %s", -1, folder.m_sourcePath.c_str());
  settleTransaction();
  if (m_pass.feedback) {
    int64_t volume = 0;
    {
      CTyLockGuard guard(folder.m_transactionStat.m_lock);
      volume = folder.m_transactionStat.m_stage1Volume;
    }
    m_pass.feedback->progress(TString(), volume, 1);
  }
  // The stored names rebuilt and checked for duplicates, and the node states checked.
  cleanUp();
  // The index points to nodes, so it is rebuilt after cleanUp has finished with the map. Later
  // steps use it to find out which item owns a storage name.
  folder.m_storageNames.removeAll();
  TStorageNameIndex seen;
  checkDuplicateStorageNames(folder.m_destinationPath, folder.m_nodes, folder.m_storageNames, seen, m_pass.feedback,
                             status);
  if (status.isFailure()) return;
  status.clear();
  folder.m_bstorageNamesBuilt = true;
  checkNodes(folder.m_nodes, m_copy.m_bmoveFoldersToHistory, m_copy.m_bmoveFilesToHistory, false, status);
  if (status.isFailure()) return;
  // The source folder's listing.
  bool vanished = false;
  listSource(status, vanished);
  if (status.isFailure() || vanished) return;
  // Which subfolders changed, and whether their stored copies are there.
  testChangedSubfolders(status);
  if (status.isFailure()) return;
  TString description("Move transaction for folder %s to history", folder.m_sourcePath.c_str());
  checkStoredSubfolders(status);
  if (status.isFailure()) return;
  // Each item compared with its record; replaced versions move to history.
  analyzeItems(history, description, status);
  if (status.isFailure()) return;
  addFolderGenerations();
  // The history transaction.
  checkNodes(folder.m_nodes, m_copy.m_bmoveFoldersToHistory, m_copy.m_bmoveFilesToHistory, false, status);
  if (status.isFailure()) return;
  // The moves to history are executed before packing and upload, so the replaced bodies are out of
  // the way when new ones are written. Nothing is run if no item was replaced or deleted on the
  // storage.
  if (history.m_operations.count() != 0) {
    executeFolderTransaction(m_pass.run, folder, history, description, &m_listener, status);
    if (status.isFailure()) return;
  }
  checkNodes(folder.m_nodes, m_copy.m_bmoveFoldersToHistory, m_copy.m_bmoveFilesToHistory, true, status);
  if (status.isFailure()) return;
  // Packs of small files and small folders.
  if (isCompressedNodesMode(m_options.m_nodesMode)) {
    // Packing comes before upload, which then sends only the items that are still waiting.
    if (m_copy.m_bsmallFilesInZips) {
      packSmallFiles(m_pass, status);
      if (status.isFailure()) return;
    }
    packSmallFolders(m_pass, status);
    if (status.isFailure()) return;
  }
  // The uploads, then the node records when they changed.
  upload(status);
  if (status.isFailure()) return;
  // The records are also written if they were never loaded, as for a new folder. The journal has
  // no operations of its own, and the change text serves as the description.
  if (!folder.m_bnodesLoaded || folder.m_bchanged) {
    CTransactionJournal last(m_place, m_plain, m_compressed);
    const TString text = folder.m_changeText;
    executeFolderTransaction(m_pass.run, folder, last, text, &m_listener, status);
    if (status.isFailure()) return;
  }
  passOnSkippedItems();
  // The folder's size, its subfolders queued, and the record emptied.
  folder.m_storageNames.removeAll();
  folder.m_bstorageNamesBuilt = false;
  recordSize();
  // Must come before the nodes are removed, since the paths, names and states of the subfolders
  // are read from them.
  queueSubfolders();
  folder.m_bnodesLoaded = false;
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bstorageNamesBuilt = false;
  status.clear();
}

}  // namespace

const char* folderExistenceName(uint8_t existence) {
  switch (existence) {
    case folder_notdefined: return "folder existence not defined";
    case folder_shouldexist: return "folder should exist";
    case folder_maynotexist: return "folder may not exist";
    case folder_shouldnotexist: return "folder should not exist";
    default: return "folder state unknown";
  }
}

void copyFolder(const SRunContext& run, CFolderNode& folder, CNextItemTree& nextItem, EErrorCode& status) {
  // The record is reset completely, because a pass that failed returns without emptying it.
  // loadNodes and cleanUp rely on m_bnodesLoaded being false at the start.
  folder.m_changeText = TString();
  folder.m_bchanged = false;
  folder.m_historyFolderState = historyfolder_notneeded;
  folder.m_bsyncParentChanges = true;
  nextItem.clear();
  folder.m_bnodesLoaded = false;
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bstorageNamesBuilt = false;
  folder.m_transactionStat.setStage(0);
  // The pass and the run object both refer to the listener, so it is created first and destroyed
  // last.
  CUploadItemListener listener(&folder, run.m_feedback, run.m_option);
  SFolderPass pass(run, folder, &listener);
  CFolderPassRun passRun(pass, nextItem, listener);
  passRun.run(status);
}
