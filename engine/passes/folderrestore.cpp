#include "engine/passes/folderrestore.h"

#include <cstdint>
#include <cstdlib>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/kit/CMatchList.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/CRestoreItemListener.h"
#include "engine/records/generationview.h"
#include "engine/passes/packdownload.h"
#include "engine/passes/savednodes.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "filesystem/nodequeries.h"
#include "foundation/pathutil.h"

namespace {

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

bool isWaiting(const CFileSystemNode& node) {
  return !node.m_state.excluded && node.m_state.state == node_waitingforupload;
}

void emptyRecord(CFolderNode& folder) {
  folder.m_bnodesLoaded = false;
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bstorageNamesBuilt = false;
}

int64_t mtimeAttribute(const CFileSystemNode& node) {
  const TString* value = node.m_attributes.attributes.lookup(TString("attr_mtime"));
  if (!value || value->isEmpty()) return -1;
  return static_cast<int64_t>(strtoll(value->c_str(), nullptr, 10));
}

// An encrypted body (flag 0x2) is decrypted with the storage's key on its way to the target; any
// other body is copied as it is.
SEncryptionParams bodyEncryption(const CBackupOption& options, const CFileSystemNode& node) {
  return bodyReadCipher(options.m_encryptionKey, (node.m_file.flags & kFileEncrypted) != 0, node.m_name);
}

// The selection and the stored-name rules for one item of sourceFolder: a name that could leave its
// folder is reported and the item excluded, as are the restore journal's name and what the selection
// leaves out.
void applyRestoreRules(const TString& key, CFileSystemNode& node, const TString& sourceFolder,
                       const TString& storageFolder, const CMatchList* selection, COperationFeedback& fb) {
  if (!isSafeItemName(key) || !node.m_name.equalBytes(key) ||
      (!(node.m_file.flags & kFileNoBody) && !isSafeBodyName(node.m_fileSystemName))) {
    fb.messagef(0, "invalid stored name %s", appendPath(storageFolder, key).c_str());
    node.m_state.excluded = true;
    return;
  }
  if (node.m_name == kRestoreJournalName) node.m_state.excluded = true;
  if (selection && !node.m_state.excluded) {
    TString reason;
    int32_t pattern = -1;
    const TString path = appendPath(sourceFolder, node.m_name);
    // A folder on the way to a chosen item is walked for that item, as the backup walks it.
    const bool onTheWay = node.m_node.type == node_folder && selection->m_include.folderWithPath(path);
    if (!onTheWay && !selection->isPathIncluded(path, node.m_node, reason, pattern)) node.m_state.excluded = true;
  }
}

// Adds one of the folder's nodes to a pack's download list, with its "Retrieve" line in the
// transaction's text. `size` is what the pack holds for it (0 for a folder restored whole).
void addPackItem(const CFolderNode& folder, CFileSystemNode& node, int64_t size, const TString& shownName,
                 TZippedFileList& items, TString& text) {
  SZippedFile& item = items.addTail()->m_element;
  item.name = node.m_name;
  item.type = node.m_node.type;
  item.size = size;
  item.attributes.attributes = node.m_attributes.attributes;
  item.attributes.extendedAttributes = node.m_attributes.extendedAttributes;
  item.node = &node;
  item.path = appendPath(folder.m_restorePath, node.m_name);
  item.sourcePath = appendPath(folder.m_sourcePath, node.m_name);
  text += TString("\n\t\tRetrieve %s %s", nodeTypeName(node.m_node.type).c_str(), shownName.c_str());
}

}  // namespace

void prepareRestoreSubtree(const TString& sourcePath, const TString& targetPath, TNodeMap& children,
                           const CMatchList* selection, COperationFeedback* feedback, CBaseFileSystem* local,
                           EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(feedback);
  for (auto& entry : children) applyRestoreRules(entry.m_key, entry.m_value, sourcePath, sourcePath, selection, fb);
  for (auto& entry : children) {
    markUnchangedInTarget(targetPath, entry.m_value, local, status);
    if (status.isFailure()) return;
  }
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded ||
        (node.m_state.state != node_waitingforupload && node.m_state.state != node_current))
      continue;
    prepareRestoreSubtree(appendPath(sourcePath, node.m_name), appendPath(targetPath, node.m_name), node.m_children,
                          selection, feedback, local, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void restoreFolder(CFolderNode& folder, const CMatchList* selection, COperationFeedback* feedback,
                   CBaseFileSystem* local, CBaseFileSystem* storage, const CBackupOption& options, int64_t folderTime,
                   ITransOperExecutor* executor, CCalculate* hashEngine, EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(feedback);
  const bool estimate = options.m_bestimate;
  folder.m_nextItem.clear();
  folder.m_nextItem.m_locationPrefix = TString("");
  emptyRecord(folder);
  folder.m_transactionStat.setStage(0);
  CRestoreItemListener listener(&folder.m_destinationPath, &folder.m_sourcePath, feedback);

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
  if (!targetExists && !estimate) {
    bool existed = false;
    local->createFolder(folder.m_restorePath, existed, status);
    if (status.isFailure()) return;
    targetExists = true;
  }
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
  CTransactionJournal restoreJournal(journalplace_folder, isPlainNodesMode(options.m_nodesMode), 0);
  const uint32_t noVerify = 0;

  if (targetExists) {
    bool clean = true;
    restoreJournal.checkPrevious(folder.m_restorePath, clean, local, feedback, status);
    if (status.isFailure()) {
      status.addPrefix("cannot check restore transaction, ");
      return;
    }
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
  rollbackFolderTransaction(folder, storageJournal, options, feedback, storage, executor, hashEngine, status);
  if (status.isFailure()) return;

  loadSavedNodes(folder, feedback, options, true, storage, hashEngine, status);
  if (status.isFailure()) {
    status.addPrefix("cannot restore folder, ");
    return;
  }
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

  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    applyRestoreRules(entry.m_key, node, folder.m_sourcePath, folder.m_destinationPath, selection, fb);
    markUnchangedInTarget(folder.m_restorePath, node, local, status);
    if (status.isFailure()) return;
  }
  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (!isWaiting(node) || !(node.m_file.flags & kFilePackedFolder)) continue;
    prepareRestoreSubtree(appendPath(folder.m_sourcePath, node.m_name), appendPath(folder.m_restorePath, node.m_name),
                          node.m_children, selection, feedback, local, status);
    if (status.isFailure()) return;
  }

  // Packs of small files: each fetched once, with every waiting item that lives in it.
  while (true) {
    TZippedFileList items;
    TString packName;
    TString text("Download transaction from folder %s to %s", folder.m_destinationPath.c_str(),
                 folder.m_restorePath.c_str());
    for (auto& entry : folder.m_nodes) {
      CFileSystemNode& node = entry.m_value;
      if (!isWaiting(node) || !(node.m_file.flags & kFileInPack)) continue;
      if (packName.isEmpty()) {
        packName = node.m_fileSystemName;
        text += TString("\n\tDownload zip %s with content:", appendPath(folder.m_destinationPath, packName).c_str());
      } else if (node.m_fileSystemName != packName) {
        continue;
      }
      addPackItem(folder, node, node.m_node.size, node.m_name, items, text);
    }
    if (items.count() == 0) break;
    text += TString("\n\tFinish zip %s", packName.c_str());
    downloadPack(folder, appendPath(folder.m_destinationPath, packName), items, estimate ? TString() : text, feedback,
                 local, storage, options, executor, hashEngine, &listener, status);
    if (status.isFailure()) return;
  }

  // Small folders stored as one zip each, restored whole. The folder itself comes first in its pack's
  // list, so that its items have somewhere to go.
  while (true) {
    TZippedFileList items;
    TString packName;
    TString text("Download transaction from folder %s to %s", folder.m_destinationPath.c_str(),
                 folder.m_restorePath.c_str());
    for (auto& entry : folder.m_nodes) {
      CFileSystemNode& node = entry.m_value;
      if (node.m_state.excluded || !(node.m_file.flags & kFilePackedFolder) ||
          (node.m_state.state != node_waitingforupload && node.m_state.state != node_current))
        continue;
      if (node.m_state.state == node_waitingforupload &&
          (packName.isEmpty() || node.m_fileSystemName == packName)) {
        if (packName.isEmpty()) {
          packName = node.m_fileSystemName;
          text += TString("\n\tDownload zip %s with content:", appendPath(folder.m_destinationPath, packName).c_str());
        }
        addPackItem(folder, node, 0, appendPath(TString(""), node.m_name), items, text);
      } else if (node.m_state.state == node_waitingforupload) {
        continue;  // its own pack comes in a later round
      }
      collectZipDownloadContent(appendPath(folder.m_sourcePath, node.m_name), folder.m_destinationPath,
                                appendPath(folder.m_restorePath, node.m_name), node.m_name, node.m_children, items,
                                packName, text, status);
      if (status.isFailure()) return;
    }
    if (items.count() == 0) break;
    text += TString("\n\tFinish zip %s", packName.c_str());
    downloadPack(folder, appendPath(folder.m_destinationPath, packName), items, estimate ? TString() : text, feedback,
                 local, storage, options, executor, hashEngine, &listener, status);
    if (status.isFailure()) return;
  }

  // Single items in batches of at most m_partSize bytes (folders and links weigh 256), large bodies
  // in parts.
  const bool noParts = (storage->capabilities() & fs_noparts) != 0;
  array<CFileSystemNode*> order;
  for (auto& entry : folder.m_nodes) order.add(&entry.m_value);
  uint64_t position = 0;
  while (position < order.count()) {
    CTransactionJournal download(journalplace_folder, isPlainNodesMode(options.m_nodesMode),
                                 isCompressedNodesMode(options.m_nodesMode) ? 1 : 0);
    TString text("Download transaction from folder %s to %s", folder.m_destinationPath.c_str(),
                 folder.m_restorePath.c_str());
    CFileSystemNode* first = order[position];
    bool partEnd = false;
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
          total += weight;
          // A batch always takes its first item, so the walk moves on whatever the limit.
          if ((total > static_cast<int64_t>(options.m_partSize) || node.m_file.offset != -1) &&
              download.m_operations.count() > 0)
            break;
        }
        text += TString("\n\tDownload %s %s with file system name %s", typeName(node.m_node.type), node.m_name.c_str(),
                        node.m_fileSystemName.c_str());
        download.addUpload(appendPath(folder.m_destinationPath, node.m_fileSystemName), node.m_name, node.m_node.size,
                           node.m_node.type, bodyEncryption(options, node), nullptr, &node.m_attributes, 1,
                           options.m_restoreOption.m_breplace, 2, &listener, &node, status);
        if (status.isFailure()) return;
      }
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
      ++position;
      continue;
    }
    if (download.m_operations.count() == 0) continue;
    if (!estimate) fb.messagef(0, "%s", text.c_str());
    download.execute(folder.m_restorePath, TString(), &noVerify, feedback, storage, local, &folder.m_transactionStat,
                     estimate, executor, hashEngine, status);
    if (status.isFailure()) return;
    // A part-wise body stays at the position until its last part is in.
    if (position < order.count() && order[position] == first && !isWaiting(*first)) ++position;
  }

  if (!estimate) {
    local->deleteFile(journalPath(folder.m_restorePath, journalplace_folder), false, status);
    if (status.isFailure()) return;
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
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current ||
        !node.m_state.changed || isPacked(node))
      continue;
    checks.addFolderCheck(node.m_fileSystemName, &listener, &node, 0, status);
  }
  if (checks.m_operations.count() > 0) {
    checks.execute(folder.m_destinationPath, computerFolderPath(options.m_storageLocation), &options.m_verifyMode, feedback, local,
                   storage, nullptr, true, executor, hashEngine, status);
    if (status.isFailure()) return;
  }

  for (auto& entry : folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current || isPacked(node))
      continue;
    folder.m_nextItem.setNextItem(appendPath(folder.m_sourcePath, node.m_name),
                                  appendPath(folder.m_destinationPath, node.m_fileSystemName),
                                  appendPath(folder.m_restorePath, node.m_name), node.m_nodeFileName,
                                  mtimeAttribute(node), folder_shouldexist);
  }
  emptyRecord(folder);
  status.clear();
}
