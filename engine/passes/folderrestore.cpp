#include "engine/passes/folderrestore.h"

#include <cstdint>
#include <cstdlib>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/kit/CFolderModes.h"
#include "engine/kit/CMatchList.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/CRestoreItemListener.h"
#include "engine/records/generationview.h"
#include "engine/passes/packdownload.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushfiles.h"
#include "filesystem/flushgroup.h"
#include "foundation/COperationFeedback.h"
#include "filesystem/nodequeries.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

const char* typeName(uint8_t type) {
  switch (type) {
    case node_file: return "file";
    case node_folder: return "folder";
    case node_link: return "link";
    default: return "node";
  }
}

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

// The stored permission bits of a folder that its owner could not fill or walk through, or -1: the
// folder is kept open to its owner while the restore writes below it, and owes those bits until the
// walk is over.
int64_t closedFolderMode(const map<TString, TString>& attributes) {
  const TString* value = attributes.lookup(TString("attr_mode"));
  if (!value || value->isEmpty()) return -1;
  const uint32_t mode = static_cast<uint32_t>(strtoul(value->c_str(), nullptr, 10)) & 07777;
  return folderClosedToRestore(mode) ? static_cast<int64_t>(mode) : -1;
}

// The frame of the restore journal in a target folder: the one of the storage's node records, both
// when a restore writes it and when the next one reads it back.
int32_t restoreJournalFrame(const CBackupOption& options) {
  return isCompressedNodesMode(options.m_nodesMode) ? 1 : 0;
}

// An encrypted body (flag 0x2) is decrypted with the storage's key on its way to the target; any
// other body is copied as it is.
SEncryptionParams bodyEncryption(const CBackupOption& options, const CFileSystemNode& node) {
  return bodyReadCipher(options.m_encryptionKey, (node.m_file.flags & kFileEncrypted) != 0, node.m_name);
}

// The selection and the stored-name rules for one item of sourceFolder: a name that could leave its
// folder is reported and the item excluded, as are the names of the restore's journal and rollback
// folder and what the selection leaves out.
void applyRestoreRules(const TString& key, CFileSystemNode& node, const TString& sourceFolder,
                       const TString& storageFolder, const CMatchList* selection, COperationFeedback& fb) {
  if (!isSafeItemName(key) || !node.m_name.equalBytes(key) ||
      (!(node.m_file.flags & kFileNoBody) && !isSafeBodyName(node.m_fileSystemName))) {
    fb.messagef(kLevelAlways, "invalid stored name %s", appendPath(storageFolder, key).c_str());
    node.m_state.excluded = true;
    return;
  }
  if (node.m_name == kRestoreJournalName || node.m_name == kRestoreRollbackFolderName) node.m_state.excluded = true;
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

void prepareRestoreSubtree(const SRunContext& run, const TString& sourcePath, const TString& targetPath,
                           TNodeMap& children, EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(run.m_feedback);
  for (auto& entry : children)
    applyRestoreRules(entry.m_key, entry.m_value, sourcePath, sourcePath, run.m_selection, fb);
  for (auto& entry : children) {
    markUnchangedInTarget(targetPath, entry.m_value, run.m_local, status);
    if (status.isFailure()) return;
  }
  for (auto& entry : children) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded ||
        (node.m_state.state != node_waitingforupload && node.m_state.state != node_current))
      continue;
    prepareRestoreSubtree(run, appendPath(sourcePath, node.m_name), appendPath(targetPath, node.m_name),
                          node.m_children, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

namespace {

// The steps of one folder's restore and what they share.
class CFolderRestore {
 public:
  CFolderRestore(const SRunContext& run, CFolderNode& folder)
      : m_run(run),
        m_folder(folder),
        m_options(*run.m_option),
        m_fb(feedbackOr(run.m_feedback)),
        m_listener(&folder.m_destinationPath, &folder.m_sourcePath, run.m_feedback),
        m_estimate(run.m_option->m_bestimate) {
    // The transactions that write the target read the storage.
    m_toTarget = run;
    m_toTarget.m_local = run.m_storage;
    m_toTarget.m_storage = run.m_local;
    folderTransactionSettings(m_options.m_nodesMode, m_place, m_plainNodes, m_compressed);
  }

  // The target must be a folder (made when missing, outside an estimate); an unfinished restore
  // transaction in it is rolled back (a damaged restore journal is removed, and the folder restored
  // again item by item). `present`: the target exists.
  void prepareTarget(EErrorCode& status);
  // The node records are loaded; false (with the status cleared) when the folder has none. An
  // unfinished transaction is reported and the folder read as it was left (loadNodesAsLeft). The
  // nodes keep the versions of the generation, with the restore rules applied.
  bool loadNodes(EErrorCode& status);
  // The packs of small files, then the small folders stored whole; then the files unpacked from them
  // are made durable, all at once (with their attributes), before any later step flushes the folders
  // that name them: the first download transaction of the folder flushes its entries when it writes
  // its journal, and an entry made durable before its file's data would keep the file cut back to
  // nothing, under no transaction that could redo it.
  void restorePacks(EErrorCode& status);
  // Single items in batches of at most m_partSize bytes (folders and links weigh 256), large bodies
  // in parts.
  void restoreItems(EErrorCode& status);
  // The restore journal goes (after the group's flush of a download commit it holds), and the
  // folder's time comes back.
  void finishTarget(int64_t folderTime, EErrorCode& status);
  // What the folder's restore wrote is made durable: the folders whose entries changed (the target
  // folder, the folders a pack made, and the target's parent when the folder was made here); their
  // files are durable already (the unpacked ones since restorePacks, the downloaded ones since their
  // transaction's commit). A continue file that names the folder as done, or the
  // run's success, comes only after this (with the run's flush group open: after the group's flush).
  void flushTarget(EErrorCode& status);
  // The stored subfolders must exist (a missing one is reported by the listener and not queued); the
  // others are queued, each opened to its owner first when its stored mode would close it (the run
  // puts the stored mode back once the walk is over).
  void queueSubfolders(EErrorCode& status);

 private:
  // A subfolder stored with a mode that keeps its owner out gets its owner's read, write and search
  // until the walk is over; the run owes it its stored mode.
  void openFolderWhileRestored(const CFileSystemNode& node, EErrorCode& status);
  // One round of packs: the items of the next pack the selection leaves (small files, or small folders
  // stored whole). False when none is left.
  bool nextPack(bool wholeFolders, EErrorCode& status);

  const SRunContext& m_run;
  SRunContext m_toTarget;
  CFolderNode& m_folder;
  const CBackupOption& m_options;
  COperationFeedback& m_fb;
  CRestoreItemListener m_listener;
  const bool m_estimate;
  int32_t m_place = 0;
  int32_t m_compressed = 0;
  bool m_plainNodes = true;
  bool m_targetExists = false;
  bool m_targetMade = false;   // prepareTarget made the target folder
  array<TString> m_written;    // the target paths of the files unpacked from packs
  array<TString> m_madeFolders;  // the folders a pack made (their entries changed)
};

void CFolderRestore::prepareTarget(EErrorCode& status) {
  CBaseFileSystem* local = m_run.m_local;
  // The target is written by path below here: it must not lead elsewhere through a link.
  SNode target;
  local->statNode(m_folder.m_restorePath, target, m_targetExists, status);
  if (status.isFailure()) return;
  if (!m_targetExists && !m_estimate) {
    bool existed = false;
    local->createFolder(m_folder.m_restorePath, existed, status);
    if (status.isFailure()) return;
    m_targetExists = true;
    m_targetMade = !existed;
  }
  if (m_targetExists && target.type != node_folder && target.type != node_node) {
    status.setFailuref("restore folder %s is a link", m_folder.m_restorePath.c_str());
    if (target.type != node_link)
      status.setFailuref("restore folder %s is not a folder", m_folder.m_restorePath.c_str());
    return;
  }
  // A folder this restore just made holds no journal to look for.
  if (!m_targetExists || m_targetMade) return;
  CTransactionJournal restoreJournal(journalplace_target, isPlainNodesMode(m_options.m_nodesMode),
                                     restoreJournalFrame(m_options));
  bool clean = true;
  restoreJournal.checkPrevious(m_folder.m_restorePath, clean, local, m_run.m_feedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot check restore transaction, ");
    return;
  }
  if (clean) return;
  m_fb.messagef(kLevelDetail, "Transaction for folder %s not finished - rollback", m_folder.m_restorePath.c_str());
  const uint32_t noVerify = 0;
  SRunContext inTarget = m_run;
  inTarget.m_storage = local;
  restoreJournal.rollback(inTarget, m_folder.m_restorePath, TString(), &noVerify, status);
  if (status.isFailure() && (status.m_bBroken || status.m_bReupload || status.m_bChecksum)) {
    // Without its list nothing can be undone item by item: the journal (the restore's own file) goes,
    // and the folder is restored again, every item compared with the stored one and replaced unless
    // it is the same.
    const TString reason = status.m_message;
    status.clear();
    local->deleteFile(journalPath(m_folder.m_restorePath, journalplace_target), false, status);
    for (const TString& marker : {journalAtomPath(m_folder.m_restorePath, journalplace_target),
                                  rollforwardJournalPath(m_folder.m_restorePath, journalplace_target)})
      if (status.isSuccess()) local->deleteFile(marker, false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot remove a damaged restore journal, ");
      return;
    }
    m_fb.messagef(kLevelAlways,
                  "restore journal in %s is damaged (%s): removed, the folder is restored again item by item",
                  m_folder.m_restorePath.c_str(), reason.c_str());
    return;
  }
  if (status.isFailure()) {
    status.addPrefix("cannot roll back restore transaction, ");
    return;
  }
  m_fb.messagef(kLevelDetail, "Transaction for folder %s rolled back", m_folder.m_restorePath.c_str());
}

bool CFolderRestore::loadNodes(EErrorCode& status) {
  // A restore changes nothing on the storage: an unfinished transaction is the next backup's to recover.
  CTransactionJournal storageJournal(m_place, m_plainNodes, m_compressed);
  loadNodesAsLeft(m_run, m_folder, storageJournal, status);
  if (status.isFailure()) {
    status.addPrefix("cannot restore folder, ");
    return false;
  }
  if (!m_folder.m_bnodesLoaded) {
    m_fb.messagef(kLevelAlways, "skip folder %s: reason nodes does not exist", m_folder.m_destinationPath.c_str());
    status.clear();
    return false;
  }
  // The record came with the counts of the backup that wrote it: the restore counts only what it writes.
  m_folder.m_transactionStat.startStage(1);

  // Generation -1 is the present state: every version up to the newest.
  const int64_t generation =
      m_options.m_restoreOption.m_generation < 0 ? INT64_MAX : m_options.m_restoreOption.m_generation;
  historyNodesWithGeneration(m_folder.m_nodes, generation, status);
  if (status.isFailure()) return false;
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    applyRestoreRules(entry.m_key, node, m_folder.m_sourcePath, m_folder.m_destinationPath, m_run.m_selection, m_fb);
    markUnchangedInTarget(m_folder.m_restorePath, node, m_run.m_local, status);
    if (status.isFailure()) return false;
  }
  // A folder stored packed whole is compared item by item, also when it is in the target already: a
  // killed restore may have left it with its time but without the items of a later pack.
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_state.excluded || !(node.m_file.flags & kFilePackedFolder) ||
        (node.m_state.state != node_waitingforupload && node.m_state.state != node_current))
      continue;
    prepareRestoreSubtree(m_run, appendPath(m_folder.m_sourcePath, node.m_name),
                          appendPath(m_folder.m_restorePath, node.m_name), node.m_children, status);
    if (status.isFailure()) return false;
  }
  return true;
}

bool CFolderRestore::nextPack(bool wholeFolders, EErrorCode& status) {
  TZippedFileList items;
  TString packName;
  TString text("Download transaction from folder %s to %s", m_folder.m_destinationPath.c_str(),
               m_folder.m_restorePath.c_str());
  auto startPack = [&](const CFileSystemNode& node) {
    packName = node.m_fileSystemName;
    text += TString("\n\tDownload zip %s with content:", appendPath(m_folder.m_destinationPath, packName).c_str());
  };
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (!wholeFolders) {
      // Small files: each pack fetched once, with every waiting item that lives in it.
      if (!isWaiting(node) || !(node.m_file.flags & kFileInPack)) continue;
      if (packName.isEmpty()) startPack(node);
      else if (node.m_fileSystemName != packName) continue;
      addPackItem(m_folder, node, node.m_node.size, node.m_name, items, text);
      continue;
    }
    // Small folders stored as one zip each, restored whole. The folder itself comes first in its pack's
    // list, so that its items have somewhere to go.
    if (node.m_state.excluded || !(node.m_file.flags & kFilePackedFolder) ||
        (node.m_state.state != node_waitingforupload && node.m_state.state != node_current))
      continue;
    if (node.m_state.state == node_waitingforupload && (packName.isEmpty() || node.m_fileSystemName == packName)) {
      if (packName.isEmpty()) startPack(node);
      addPackItem(m_folder, node, 0, appendPath(TString(""), node.m_name), items, text);
    } else if (node.m_state.state == node_waitingforupload) {
      continue;  // its own pack comes in a later round
    }
    const SPackPlace place{appendPath(m_folder.m_sourcePath, node.m_name), m_folder.m_destinationPath,
                           appendPath(m_folder.m_restorePath, node.m_name), node.m_name};
    collectZipDownloadContent(place, node.m_children, items, packName, text, status);
    if (status.isFailure()) return false;
  }
  if (items.count() == 0) return false;
  if (m_run.m_folderModes && !m_estimate) {
    for (SZippedFile& item : items) {
      const int64_t mode = item.type == node_folder ? closedFolderMode(item.attributes.attributes) : -1;
      if (mode < 0) continue;
      m_run.m_folderModes->owe(item.path, static_cast<uint32_t>(mode));
      item.attributes.attributes[TString("attr_mode")] =
          TString("%u", static_cast<uint32_t>(mode) | kFolderOpenWhileRestored);
    }
  }
  text += TString("\n\tFinish zip %s", packName.c_str());
  downloadPack(m_run, m_folder, appendPath(m_folder.m_destinationPath, packName), items,
               m_estimate ? TString() : text, &m_listener, status);
  if (status.isFailure()) return false;
  for (const SZippedFile& item : items) {
    if (item.type == node_file) m_written.add(item.path);
    else if (item.type == node_folder) m_madeFolders.add(item.path);
  }
  return true;
}

void CFolderRestore::restorePacks(EErrorCode& status) {
  for (bool wholeFolders : {false, true}) {
    while (nextPack(wholeFolders, status)) {
    }
    if (status.isFailure()) return;
  }
  if (m_estimate || m_written.isEmpty()) return;
  flushTogether(m_run.m_local, m_written, false, status);
}

void CFolderRestore::restoreItems(EErrorCode& status) {
  const bool noParts = (m_run.m_storage->capabilities() & fs_noparts) != 0;
  const uint32_t noVerify = 0;
  array<CFileSystemNode*> order;
  for (auto& entry : m_folder.m_nodes) order.add(&entry.m_value);
  auto item = [&](CFileSystemNode& node) {
    SUploadItem download;
    download.m_sourcePath = appendPath(m_folder.m_destinationPath, node.m_fileSystemName);
    download.m_target = node.m_name;
    download.m_size = node.m_node.size;
    download.m_nodeType = node.m_node.type;
    download.m_encryption = bodyEncryption(m_options, node);
    download.m_knownAttributes = &node.m_attributes;
    download.m_copyFlag = m_options.m_restoreOption.m_breplace;
    download.m_digestMode = 2;
    return download;
  };
  uint64_t position = 0;
  bool ranOne = false;
  while (position < order.count()) {
    CTransactionJournal download(journalplace_target, isPlainNodesMode(m_options.m_nodesMode),
                                 restoreJournalFrame(m_options));
    TString text("Download transaction from folder %s to %s", m_folder.m_destinationPath.c_str(),
                 m_folder.m_restorePath.c_str());
    CFileSystemNode* first = order[position];
    bool partEnd = false;
    if (noParts || (first->m_node.size <= m_options.m_partSize && first->m_file.offset == -1)) {
      int64_t total = 0;
      uint64_t at = position;
      for (; at < order.count(); ++at) {
        CFileSystemNode& node = *order[at];
        if (!isWaiting(node) || isPackedNode(node)) continue;
        const int64_t weight = node.m_node.type == node_file ? node.m_node.size : 256;
        if (noParts && total == 0) {
          total = weight;
        } else {
          total += weight;
          // A batch always takes its first item, so the walk moves on whatever the limit.
          if ((total > static_cast<int64_t>(m_options.m_partSize) || node.m_file.offset != -1) &&
              download.m_operations.count() > 0)
            break;
        }
        text += TString("\n\tDownload %s %s with file system name %s", typeName(node.m_node.type), node.m_name.c_str(),
                        node.m_fileSystemName.c_str());
        download.addUpload(item(node), &m_listener, &node, status);
        if (status.isFailure()) return;
      }
      position = at;
    } else if (isWaiting(*first) && !isPackedNode(*first)) {
      const int64_t offset = first->m_file.offset == -1 ? 0 : first->m_file.offset;
      text += TString("\n\tDownload part %s %s offset %lli with file system name %s", typeName(first->m_node.type),
                      first->m_name.c_str(), static_cast<long long>(offset), first->m_fileSystemName.c_str());
      download.addUploadPart(item(*first), SUploadPart{offset, m_options.m_partSize, &partEnd}, &m_listener, first,
                             status);
      if (status.isFailure()) return;
    } else {
      ++position;
      continue;
    }
    if (download.m_operations.count() == 0) continue;
    if (!m_estimate) m_fb.messagef(kLevelAlways, "%s", text.c_str());
    // A target folder this restore made holds no earlier transaction until its first one ran.
    download.m_firstInMadeFolder = m_targetMade && !ranOne;
    ranOne = true;
    download.execute(m_toTarget, m_folder.m_restorePath, TString(), &noVerify, &m_folder.m_transactionStat,
                     m_estimate, status);
    if (status.isFailure()) return;
    // A part-wise body stays at the position until its last part is in.
    if (position < order.count() && order[position] == first && !isWaiting(*first)) ++position;
  }
  status.clear();
}

void CFolderRestore::finishTarget(int64_t folderTime, EErrorCode& status) {
  if (m_estimate) return;
  CBaseFileSystem* local = m_run.m_local;
  const TString journal = journalPath(m_folder.m_restorePath, journalplace_target);
  // A restore's group may still hold the last download's commit: its journal may go only once the
  // group made the downloaded files durable (any flush of the folder would publish the removal), and
  // its rollback folder's removal puts back a time read before it, so it runs before the time is set.
  CFlushGroup::settle(local, journal, status);
  if (status.isFailure()) return;
  local->deleteFile(journal, false, status);
  if (status.isFailure() || folderTime == -1) return;
  SAttributes attributes;
  local->getAttr(m_folder.m_restorePath, attributes, status);
  if (status.isFailure()) return;
  attributes.attributes[TString("attr_mtime")] = TString("%lld", static_cast<long long>(folderTime));
  local->setAttr(m_folder.m_restorePath, attributes, status);
}

void CFolderRestore::flushTarget(EErrorCode& status) {
  if (m_estimate) return;
  array<TString> folders = m_madeFolders;
  folders.add(m_folder.m_restorePath);
  if (m_targetMade) folders.add(parentFolder(m_folder.m_restorePath));
  flushTogether(m_run.m_local, folders, true, status);
}

void CFolderRestore::openFolderWhileRestored(const CFileSystemNode& node, EErrorCode& status) {
  status.clear();
  const int64_t mode = closedFolderMode(node.m_attributes.attributes);
  if (!m_run.m_folderModes || m_estimate || mode < 0) return;
  const TString path = appendPath(m_folder.m_restorePath, node.m_name);
  m_run.m_folderModes->owe(path, static_cast<uint32_t>(mode));
  SAttributes open;
  open.attributes[TString("attr_mode")] = TString("%u", static_cast<uint32_t>(mode) | kFolderOpenWhileRestored);
  m_run.m_local->setAttr(path, open, status);
  if (status.isFailure()) status.addPrefix("cannot open folder for its restore, ");
}

void CFolderRestore::queueSubfolders(EErrorCode& status) {
  CTransactionJournal checks(m_place, m_plainNodes, m_compressed);
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current ||
        !node.m_state.changed || isPackedNode(node))
      continue;
    checks.addFolderCheck(node.m_fileSystemName, &m_listener, &node, 0, status);
  }
  if (checks.m_operations.count() > 0) {
    checks.execute(m_run, m_folder.m_destinationPath, computerFolderPath(m_options.m_storageLocation),
                   &m_options.m_verifyMode, nullptr, true, status);
    if (status.isFailure()) return;
  }
  for (auto& entry : m_folder.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    if (node.m_node.type != node_folder || node.m_state.excluded || node.m_state.state != node_current || isPackedNode(node))
      continue;
    openFolderWhileRestored(node, status);
    if (status.isFailure()) return;
    m_folder.m_nextItem.setNextItem(appendPath(m_folder.m_sourcePath, node.m_name),
                                    appendPath(m_folder.m_destinationPath, node.m_fileSystemName),
                                    appendPath(m_folder.m_restorePath, node.m_name), node.m_nodeFileName,
                                    mtimeAttribute(node), folder_shouldexist);
  }
}

}  // namespace

void restoreFolder(const SRunContext& run, CFolderNode& folder, int64_t folderTime, EErrorCode& status) {
  folder.m_nextItem.clear();
  folder.m_nextItem.m_locationPrefix = TString("");
  emptyRecord(folder);
  folder.m_transactionStat.setStage(0);
  if (folder.m_depth >= 50) {
    status.setFailuref("We are too deep in the subfolders: %i level (it may be infinite loop in the file system)",
                       folder.m_depth);
    return;
  }
  CFolderRestore restore(run, folder);
  restore.prepareTarget(status);
  if (status.isFailure()) return;
  if (!restore.loadNodes(status)) return;
  restore.restorePacks(status);
  if (status.isFailure()) return;
  restore.restoreItems(status);
  if (status.isFailure()) return;
  restore.finishTarget(folderTime, status);
  if (status.isFailure()) return;
  restore.flushTarget(status);
  if (status.isFailure()) return;
  restore.queueSubfolders(status);
  if (status.isFailure()) return;
  emptyRecord(folder);
  status.clear();
}
