/*
 * Turns a folder's saved node list into the nodes and sub-folder records of one generation.
 * loadNodes reads the list, filters it to the generation, drops unsafe names and then prepares
 * records for the current folders among the nodes. A packed folder is filled at once from its
 * children by copyNodeAttributes; another gets its paths and reads its own list when loadNodes is
 * called on it. The loaded flags turn repeated calls into no-ops, so a loaded record has to be
 * reset before it can show another generation.
 */
#include "engine/records/CHistoryFolder.h"

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/generationview.h"
#include "engine/records/nodefile.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

bool isCurrentFolder(const CFileSystemNode& node) {
  return node.m_state.state == node_current && node.m_node.type == node_folder;
}


// Names read from the storage that would lead a path elsewhere leave the view: they are told through
// the feedback and never joined into a path.
void dropUnsafeNames(TNodeMap& nodes, COperationFeedback* feedback) {
  // Keys are collected first and removed afterwards, since removing entries inside the range loop
  // could invalidate its iterator. A node whose m_name differs from its key goes too: loadNodes
  // joins m_name into the source path, so a check of the key alone would not cover it.
  list<TString> unsafe;
  for (const auto& entry : nodes)
    if (!isSafeItemName(entry.m_key) || !(entry.m_value.m_name == entry.m_key)) unsafe.addTail(entry.m_key);
  for (const TString& name : unsafe) {
    if (feedback) feedback->messagef(kLevelFineDetail, "invalid stored name %s", name.c_str());
    nodes.removeKey(name);
  }
}

}  // namespace

CHistoryFolder::CHistoryFolder() = default;
CHistoryFolder::~CHistoryFolder() = default;

void CHistoryFolder::reset() {
  m_subFolders.removeAll();
  m_bnodesLoaded = false;
  m_destinationPath = TString();
  m_bsubFoldersLoaded = false;
  m_bpackedCopy = false;
  m_nodes.removeAll();
  m_storageNames.removeAll();
  m_bstorageNamesBuilt = false;
}

void CHistoryFolder::loadNodes(const SHistoryLoad& load, EErrorCode& status) {
  const int32_t nodesMode = load.m_nodesMode;
  const int64_t generation = load.m_generation;
  COperationFeedback* feedback = load.m_pFeedback;
  CBaseFileSystem* storage = load.m_pStorage;
  if (m_bpackedCopy) {
    m_bnodesLoaded = true;
    m_bsubFoldersLoaded = true;
    status.clear();
    return;
  }
  // The generation in `load` is not compared here: a record loaded for generation 5 still shows 5
  // when asked for 7.
  if (m_bnodesLoaded) {
    status.clear();
    return;
  }
  CLogScope scope(kTraceDetail, "CHistoryFolder::loadNodes", "path: %s generation: %lli", &status, m_destinationPath.c_str(),
                  static_cast<long long>(generation));
  if (!storage) {
    status.setFailure("history file system has no storage");
    return;
  }

  CBackupOption options;
  options.m_storageLocation = load.m_rootPath;
  options.m_encryptionKey = load.m_encryptionKey;
  options.m_nodesMode = nodesMode;
  verifyModeForFileSystem(storage, nullptr, options.m_verifyMode);
  // Both conditions must hold: a flat nodes mode and a storage without the fs_localdisk
  // capability. Any other combination reads with a recovery count of 0.
  const bool retries = isFlatNodesMode(nodesMode) && !(storage->capabilities() & fs_localdisk);
  // The view only reads: a missing or damaged node file ends in "no node list" and is never deleted
  // (the deletion that asks the next backup to upload the folder again is the backup's own business).
  options.m_nodeFileRecovery = retries ? kNodeFileRetries : 0;

  SRunContext view;
  view.m_storage = storage;
  view.m_feedback = feedback;
  view.m_hashEngine = &g_calculate;
  view.m_option = &options;
  loadSavedNodes(view, *this, true, status);
  if (status.isFailure()) {
    if (status.isStopped()) return;
    bool missing = status.m_bBroken || status.m_bReupload;
    if (!missing) {
      TString path;
      EErrorCode lookup;
      nodeFilePath(*this, options, path, lookup);
      // Starts as true so that a failed lookup does not count as a missing file; the caller then
      // gets the original load failure, not the lookup's.
      bool exists = true;
      if (lookup.isSuccess()) storage->isFileExist(path, exists, lookup);
      missing = lookup.isSuccess() && !exists;
    }
    if (!missing) return;
    logMessage(kTraceStep, "no node list for %s: %s", m_destinationPath.c_str(), status.m_message.c_str());
    m_nodes.removeAll();
    m_bnodesLoaded = false;
  }
  // Set even when the list is missing, while m_bnodesLoaded stays false, so a later loadNodes call
  // tries the read again.
  m_bsubFoldersLoaded = true;
  if (!m_bnodesLoaded) {
    status.setFailuref("cannot load nodes for folder %s, node list does not exit", m_destinationPath.c_str());
    return;
  }

  // If filtering fails, both flags are cleared; otherwise the next call would take the unfiltered
  // nodes for a loaded record.
  historyNodesWithGeneration(m_nodes, generation, status);
  if (status.isFailure()) {
    m_bnodesLoaded = false;
    m_bsubFoldersLoaded = false;
    return;
  }
  // Has to run before the loop below, which joins the remaining names into paths.
  dropUnsafeNames(m_nodes, feedback);

  const int64_t device = load.m_pDeviceId ? *load.m_pDeviceId : 1;
  for (auto& entry : m_nodes) {
    CFileSystemNode& node = entry.m_value;
    node.m_node.device = device;
    if (!isCurrentFolder(node)) continue;
    if (isPackedFolder(node)) {
      copyNodeAttributes(m_subFolders[entry.m_key], node.m_children, device);
      continue;
    }
    // The node itself stays in m_nodes; it just gets no sub-folder record, because this name would
    // become part of m_destinationPath.
    if (!isSafeBodyName(node.m_fileSystemName)) {
      if (feedback) feedback->messagef(kLevelFineDetail, "invalid stored name %s", node.m_fileSystemName.c_str());
      continue;
    }
    CHistoryFolder& sub = m_subFolders[entry.m_key];
    // reset leaves the depth, source path and node-file name as they were, so they are assigned
    // afterwards.
    sub.reset();
    sub.m_depth = m_depth + 1;
    sub.m_sourcePath = appendPath(m_sourcePath, node.m_name);
    sub.m_destinationPath = appendPath(m_destinationPath, node.m_fileSystemName);
    sub.m_restorePath = TString();
    sub.m_folderExistence = folder_shouldexist;
    sub.m_nodeFileName = node.m_nodeFileName;
  }
  status.clear();
}

void CHistoryFolder::provideNodeWithName(const SHistoryLoad& load, const TString& name, CFileSystemNode*& node,
                                         EErrorCode& status) {
  // Cleared first, so a failed load leaves null. Null with a successful status means the name is
  // not shown.
  node = nullptr;
  loadNodes(load, status);
  if (status.isFailure()) return;
  node = m_nodes.lookup(name.c_str());
  status.clear();
}

void copyNodeAttributes(CHistoryFolder& record, const TNodeMap& children, int64_t deviceId) {
  record.m_nodes.removeAll();
  record.m_storageNames.removeAll();
  record.m_bstorageNamesBuilt = false;
  for (const auto& entry : children) {
    // Unsafe names are skipped without a message, as no feedback is passed down here.
    if (!isSafeItemName(entry.m_key)) continue;
    CFileSystemNode& node = record.m_nodes[entry.m_key];
    logMessage(kTraceInner, "copyNodeAttributes %s", entry.m_key.c_str());
    node.m_children.removeAll();
    node.copyFrom(entry.m_value, false);
  }
  for (auto& entry : record.m_nodes) {
    CFileSystemNode& node = entry.m_value;
    node.m_node.device = deviceId;
    // Recursion follows the copied node's own children and ends where no current packed folder is
    // left.
    if (isCurrentFolder(node) && isPackedFolder(node))
      copyNodeAttributes(record.m_subFolders[entry.m_key], node.m_children, deviceId);
  }
  record.m_bpackedCopy = true;
  record.m_bsubFoldersLoaded = true;
  record.m_bnodesLoaded = true;
}
