/*
 * Restores one stored folder into a local one and queues its subfolders for the caller instead of
 * descending into them. Unfinished transactions on both sides are rolled back first, then the
 * saved node list is loaded, narrowed to the wanted generation and selection, and compared with
 * the target. What is still waiting is downloaded in journaled batches or parts. The steps share
 * folder.m_nodes: journal operations point at its nodes, and the loops read each node's m_state to
 * see what is left. An estimate takes the same path but does not create the target folder or set
 * its time.
 */
#include "engine/records/folderrestore.h"

#include <cstdint>
#include <cstdlib>

#include "engine/backup/CBackupOption.h"
#include "engine/backup/CMatchList.h"
#include "engine/backup/CTransactionJournal.h"
#include "engine/nodes/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/CRestoreItemListener.h"
#include "engine/records/generationview.h"
#include "engine/records/savednodes.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

namespace {

// Lets the code here write messages without null tests. The journals still get the caller's
// original pointer, which may be null.
COperationFeedback& feedbackOr(COperationFeedback* feedback) {
  static COperationFeedback silent;
  return feedback ? *feedback : silent;
}

const char* typeName(uint8_t type) {
  switch (type) {
    case node_file: return "file";
    case node_folder: return "folder";
    case node_link: return "link";
    default: return "node";
  }
}

bool isPacked(const CFileSystemNode& node) { return (node.m_file.flags & (kFileInPack | kFilePackedFolder)) != 0; }

// The download loop's measure of progress: a node that leaves this state is finished with.
// Excluded nodes don't count, whatever their state says.
bool isWaiting(const CFileSystemNode& node) {
  return !node.m_state.excluded && node.m_state.state == node_waitingforupload;
}

// Run on entry, so that nodes of earlier work don't mix in, and again after success. The flags go
// with the lists because m_bnodesLoaded is what tells a folder without a saved list from one whose
// list is merely empty.
void emptyRecord(CFolderNode& folder) {
  folder.m_bnodesLoaded = false;
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bstorageNamesBuilt = false;
}

// Returns -1 when no time is stored, the value restoreFolder takes as "leave the folder's time
// alone". Text that doesn't start with a number gives 0, not -1.
int64_t mtimeAttribute(const CFileSystemNode& node) {
  const TString* value = node.m_attributes.attributes.lookup(TString("attr_mtime"));
  if (!value || value->isEmpty()) return -1;
  return static_cast<int64_t>(strtoll(value->c_str(), nullptr, 10));
}

// Whether to decrypt depends on the node's own flag, not on the options, so one folder can hold
// both encrypted and plain bodies. The IV name is the item's real name, not its name in the
// storage.
SEncryptionParams bodyEncryption(const CBackupOption& options, const CFileSystemNode& node) {
  SEncryptionParams params;
  params.key = options.m_encryptionKey;
  params.ivName = node.m_name;
  params.encrypt = (node.m_file.flags & kFileEncrypted) != 0;
  params.counterMode = 1;
  return params;
}

}  // namespace

// Entries are appended to subfolders only after every other step has succeeded, so a folder that
// fails or is skipped queues nothing.
void restoreFolder(CFolderNode& folder, const CMatchList* selection, COperationFeedback* feedback,
                   CBaseFileSystem* local, CBaseFileSystem* storage, const CBackupOption& options, int64_t folderTime,
                   ITransOperExecutor* executor, CCalculate* hashEngine, list<SRestoreSubfolder>& subfolders,
                   EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(feedback);
  const bool estimate = options.m_bestimate;
  emptyRecord(folder);
  folder.m_transactionStat.setStage(0);
  CRestoreItemListener listener(&folder.m_destinationPath, &folder.m_sourcePath, feedback);

  // Depth 49 is still restored; 50 fails before anything is created or rolled back.
  if (folder.m_depth >= 50) {
    status.setFailuref("We are too deep in the subfolders: %i level (it may be infinite loop in the file system)",
                       folder.m_depth);
    return;
  }
  // The target is written by path below here: it must not lead elsewhere through a link.
  SNode target;
  bool targetExists = false;
  local->statNode(folder.m_restorePath, target, targetExists, status);
  if (status.isFailure()) return;
  // An estimate leaves a missing target missing, and targetExists then stays false, which also
  // skips the rollback check below.
  if (!targetExists && !estimate) {
    bool existed = false;
    local->createFolder(folder.m_restorePath, existed, status);
    if (status.isFailure()) return;
    targetExists = true;
  }
  // The target is not read again after createFolder, so node_node has to pass here as well as
  // node_folder.
  if (targetExists && target.type != node_folder && target.type != node_node) {
    status.setFailuref("restore folder %s is a link", folder.m_restorePath.c_str());
    if (target.type != node_link)
      status.setFailuref("restore folder %s is not a folder", folder.m_restorePath.c_str());
    return;
  }

  int32_t place = 0, compressed = 0;
  bool plainNodes = true;
  folderTransactionSettings(options.m_nodesMode, place, plainNodes, compressed);
  CTransactionJournal storageJournal(place, plainNodes, compressed);
  CTransactionJournal restoreJournal(1, options.m_nodesMode < 3, 0);
  const uint32_t noVerify = 0;

  if (targetExists) {
    bool clean = true;
    restoreJournal.checkPrevious(folder.m_restorePath, clean, local, feedback, status);
    if (status.isFailure()) {
      status.addPrefix("cannot check restore transaction, ");
      return;
    }
    // Has to come before markUnchangedInTarget, so that stored items are compared with a settled
    // folder and not with the leftovers of an interrupted restore.
    if (!clean) {
      fb.messagef(1, "Transaction for folder %s not finished - rollback", folder.m_restorePath.c_str());
      restoreJournal.rollback(folder.m_restorePath, TString(), &noVerify, feedback, local, executor, hashEngine, status);
      if (status.isFailure()) {
        status.addPrefix("cannot roll back restore transaction, ");
        return;
      }
      fb.messagef(1, "Transaction for folder %s rolled back", folder.m_restorePath.c_str());
    }
  }
  // Comes before loadSavedNodes, so that the list is read only once an unfinished transaction in
  // the storage has been dealt with.
  rollbackFolderTransaction(folder, storageJournal, options, feedback, storage, executor, hashEngine, status);
  if (status.isFailure()) return;

  loadSavedNodes(folder, feedback, options, true, storage, hashEngine, status);
  if (status.isFailure()) {
    status.addPrefix("cannot restore folder, ");
    return;
  }
  // A folder without a saved list is no failure: it is reported and skipped with a cleared status,
  // so the restore can go on elsewhere. The local folder may already have been created by then.
  if (!folder.m_bnodesLoaded) {
    fb.messagef(0, "skip folder %s: reason nodes does not exist", folder.m_destinationPath.c_str());
    status.clear();
    return;
  }
  folder.m_transactionStat.setStage(1);

  // Generation -1 is the present state: every version up to the newest.
  const int64_t generation =
      options.m_restoreOption.m_generation < 0 ? INT64_MAX : options.m_restoreOption.m_generation;
  historyNodesWithGeneration(folder.m_nodes, generation, status);
  if (status.isFailure()) return;

  bool needsPacks = false;
  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    // Stored names become parts of local paths, and one containing a step such as ".." could lead
    // out of the restore folder. A rejected item is reported and excluded while the rest goes on.
    // The body name is tested only for entries that have a body.
    if (!isSafeItemName(entry.m_key) || !node.m_name.equalBytes(entry.m_key) ||
        (!(node.m_file.flags & kFileNoBody) && !isSafeBodyName(node.m_fileSystemName))) {
      fb.messagef(0, "invalid stored name %s", appendPath(folder.m_destinationPath, entry.m_key).c_str());
      node.m_state.excluded = true;
      continue;
    }
    // A file of this name is deleted from the target at the end, so a stored item called that
    // could not survive the restore.
    if (node.m_name == "rnodes.journal") node.m_state.excluded = true;
    if (selection && !node.m_state.excluded) {
      TString reason;
      int32_t pattern = -1;
      if (!selection->isPathIncluded(appendPath(folder.m_sourcePath, node.m_name), node.m_node, reason, pattern))
        node.m_state.excluded = true;
    }
    // Must precede the test for packs: only items still waiting after this call count, so a packed
    // item that needs no download doesn't fail the folder.
    markUnchangedInTarget(folder.m_restorePath, node, local, status);
    if (status.isFailure()) return;
    if (isWaiting(node) && isPacked(node)) needsPacks = true;
  }
  // Fails the folder before its first download rather than leaving it partly restored.
  if (needsPacks) {
    status.setFailuref("cannot restore folder %s, items in zip packs are not supported",
                       folder.m_destinationPath.c_str());
    return;
  }

  // Single items in batches of at most m_partSize bytes (folders and links weigh 256), large bodies
  // in parts.
  const bool noParts = (storage->capabilities() & fs_noparts) != 0;
  // Holds addresses into m_nodes, so no entry may be added or removed there until the loop has
  // ended.
  array<CFileSystemNode*> order;
  for (auto& entry : folder.m_nodes) order.add(&entry.m_value);
  uint64_t position = 0;
  while (position < order.count()) {
    CTransactionJournal download(1, options.m_nodesMode < 3, options.m_nodesMode == 3 ? 1 : 0);
    TString text("Download transaction from folder %s to %s", folder.m_destinationPath.c_str(),
                 folder.m_restorePath.c_str());
    CFileSystemNode* first = order[position];
    bool partEnd = false;
    // An offset of -1 means no part has been started. With m_partSize 100, a new body of 100 bytes
    // goes into a batch and one of 101 is fetched in parts, unless the storage doesn't support
    // parts.
    if (noParts || (first->m_node.size <= options.m_partSize && first->m_file.offset == -1)) {
      int64_t total = 0;
      uint64_t at = position;
      for (; at < order.count(); ++at) {
        CFileSystemNode& node = *order[at];
        if (!isWaiting(node) || isPacked(node)) continue;
        const int64_t weight = node.m_node.type == node_file ? node.m_node.size : 256;
        if (noParts && total == 0) {
          total = weight;
        } else {
          // With m_partSize 1000 and files of 600, 300 and 200 bytes, the total runs 600, 900,
          // 1100: the third ends the batch and opens the next. A body already begun in parts also
          // ends it, so that it comes first in the next turn.
          total += weight;
          // A batch always takes its first item, so the walk moves on whatever the limit.
          if ((total > static_cast<int64_t>(options.m_partSize) || node.m_file.offset != -1) &&
              download.m_operations.count() > 0)
            break;
        }
        text += TString("\n\tDownload %s %s with file system name %s", typeName(node.m_node.type), node.m_name.c_str(),
                        node.m_fileSystemName.c_str());
        // Reads the body under its storage name by full path and writes it under its real name,
        // relative to the restore folder given to execute.
        download.addUpload(appendPath(folder.m_destinationPath, node.m_fileSystemName), node.m_name, node.m_node.size,
                           node.m_node.type, bodyEncryption(options, node), nullptr, &node.m_attributes, 1,
                           options.m_restoreOption.m_breplace, 2, &listener, &node, status);
        if (status.isFailure()) return;
      }
      // Either the item that did not fit or the end of the list; items passed over in between are
      // not visited again.
      position = at;
    } else if (isWaiting(*first) && !isPacked(*first)) {
      const int64_t offset = first->m_file.offset == -1 ? 0 : first->m_file.offset;
      text += TString("\n\tDownload part %s %s offset %lli with file system name %s", typeName(first->m_node.type),
                      first->m_name.c_str(), static_cast<long long>(offset), first->m_fileSystemName.c_str());
      download.addUploadPart(appendPath(folder.m_destinationPath, first->m_fileSystemName), first->m_name,
                             first->m_node.size, bodyEncryption(options, *first), nullptr, &first->m_attributes,
                             offset, options.m_partSize, &partEnd, options.m_restoreOption.m_breplace, 2, &listener,
                             first, status);
      if (status.isFailure()) return;
    } else {
      // A large item that is not waiting must be stepped over here, or the loop would stay on it
      // forever.
      ++position;
      continue;
    }
    // A batch without operations has walked to the end of the list, as its break needs at least
    // one, so this ends the loop.
    if (download.m_operations.count() == 0) continue;
    if (!estimate) fb.messagef(0, "%s", text.c_str());
    download.execute(folder.m_restorePath, TString(), &noVerify, feedback, storage, local, &folder.m_transactionStat,
                     estimate, executor, hashEngine, status);
    if (status.isFailure()) return;
    // A part-wise body stays at the position until its last part is in.
    if (position < order.count() && order[position] == first && !isWaiting(*first)) ++position;
  }

  if (!estimate) {
    local->deleteFile(appendPath(folder.m_restorePath, "rnodes.journal"), false, status);
    if (status.isFailure()) return;
    // Comes after the downloads and the journal's removal, since both change the folder's
    // modification time. The attributes are read first so that the others are written back
    // unchanged.
    if (folderTime != -1) {
      SAttributes attributes;
      local->getAttr(folder.m_restorePath, attributes, status);
      if (status.isFailure()) return;
      attributes.attributes[TString("attr_mtime")] = TString("%lld", static_cast<long long>(folderTime));
      local->setAttr(folder.m_restorePath, attributes, status);
      if (status.isFailure()) return;
    }
  }

  // The stored subfolders must exist; a missing one is reported by the listener and not queued.
  CTransactionJournal checks(place, plainNodes, compressed);
  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    // Folders not marked changed are left out of the check and can still be queued below.
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current ||
        !node.m_state.changed || isPacked(node))
      continue;
    checks.addFolderCheck(node.m_fileSystemName, &listener, &node, 0, status);
  }
  if (checks.m_operations.count() > 0) {
    // Runs with the estimate argument true and without statistics, as these operations only check.
    checks.execute(folder.m_destinationPath, computerFolderPath(options), &options.m_verifyMode, feedback, local,
                   storage, nullptr, true, executor, hashEngine, status);
    if (status.isFailure()) return;
  }

  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    // State and exclusion are read afresh, so whatever the checks changed on a node counts here.
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current || isPacked(node))
      continue;
    SRestoreSubfolder& next = subfolders.addTail()->m_element;
    // A folder "docs" stored as "k7" under "/st/x1", with source "/home/a" and target "/r", gives
    // "/home/a/docs", "/st/x1/k7" and "/r/docs".
    next.sourcePath = appendPath(folder.m_sourcePath, node.m_name);
    next.storagePath = appendPath(folder.m_destinationPath, node.m_fileSystemName);
    next.restorePath = appendPath(folder.m_restorePath, node.m_name);
    next.nodeFileName = node.m_nodeFileName;
    next.mtime = mtimeAttribute(node);
  }
  // The queue has what it needs from the nodes, so the list need not stay in memory while the
  // subfolders wait.
  emptyRecord(folder);
  status.clear();
}
