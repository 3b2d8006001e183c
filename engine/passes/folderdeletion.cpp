/*
 * Deletes generations from one stored folder and queues the subfolders that need the same
 * treatment. An unfinished transaction is rolled back first, then the node records are loaded,
 * each record has its generations removed, and all resulting operations run in a single
 * transaction together with the rewritten node file. Afterwards the remaining records decide which
 * subfolders go into the folder's m_nextItem, whether or not this folder changed itself. The
 * journal, the listener and the record map are shared by all removal calls through one
 * SGenerationDelete context.
 */
#include "engine/passes/folderdeletion.h"

#include <algorithm>
#include <vector>

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/passes/generationdelete.h"
#include "engine/tree/generationsets.h"
#include "engine/tree/storagenaming.h"
#include "engine/passes/CDeleteItemListener.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/generationview.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

bool isStoredFolder(const CFileSystemNode& version) {
  return version.m_node.type == node_folder && !(version.m_file.flags & kFilePackedFolder);
}

// A folder version whose stored folder the deletion may have to visit: current, or waiting for delete
// while a current folder version of the node keeps the same stored folder.
bool qualifies(const CFileSystemNode& node, const CFileSystemNode& version) {
  // Example: a history version waiting for delete with stored name "a1" qualifies while the node
  // or another history version is a current folder stored as "a1". If the only current one is
  // stored as "a2", it does not qualify.
  if (!isStoredFolder(version)) return false;
  if (version.m_state.state == node_current) return true;
  if (version.m_state.state != node_waitingfordelete) return false;
  auto keeps = [&](const CFileSystemNode& other) {
    return other.m_state.state == node_current && other.m_node.type == node_folder &&
           other.m_fileSystemName == version.m_fileSystemName;
  };
  if (keeps(node)) return true;
  for (const CFileSystemNode& other : node.m_history)
    if (keeps(other)) return true;
  return false;
}

// Puts the subfolders whose contents the deletion may change into the folder's queue.
void queueSubfolders(CFolderNode& folder, const CBackupOption& options, COperationFeedback& feedback) {
  // The generations to delete are handed over newest first, so 3, 9, 5 becomes 9, 5, 3.
  std::vector<int64_t> sorted(options.m_deleteOption.m_generations.begin(), options.m_deleteOption.m_generations.end());
  std::sort(sorted.begin(), sorted.end(), [](int64_t a, int64_t b) { return a > b; });
  array<int64_t> removed;
  for (const int64_t generation : sorted) removed.add(generation);
  const bool everything = options.m_deleteOption.m_bfullScan;
  // Keyed by stored name, because several versions of a node can share one stored folder. A name
  // is marked before the generation test, so the first qualifying version decides for it and a
  // later one with the same name is not tested again.
  map<TString, bool> seen;
  auto queue = [&](const CFileSystemNode& node, const CFileSystemNode& version) {
    // The stored name becomes part of a storage path below, so an unacceptable one is logged and
    // its subfolder skipped, without failing the pass.
    if (!isSafeBodyName(version.m_fileSystemName)) {
      feedback.messagef(kLevelAlways, "invalid stored name %s", version.m_fileSystemName.c_str());
      return;
    }
    EErrorCode ignored;
    // The source path uses the node's own name and the storage path the version's stored name. A
    // node "docs" with a version stored as "docs_1" is queued as "docs" under the source path and
    // "docs_1" under the destination path.
    folder.m_nextItem.setNextItem(appendPath(folder.m_sourcePath, node.m_name),
                                appendPath(folder.m_destinationPath, version.m_fileSystemName), TString(),
                                version.m_nodeFileName, -1, folder_shouldexist);
  };
  for (const auto& entry : folder.m_nodes) {
    const CFileSystemNode& node = entry.m_value;
    if (qualifies(node, node) && !seen.contains(node.m_fileSystemName)) {
      seen[node.m_fileSystemName] = true;
      if (everything || isRemoveFolderChanged(node.m_folderGenerations, options.m_generations, removed))
        queue(node, node);
    }
    // Every version of the history takes part, the newest included.
    for (const TNodeList::CNode* at = node.m_history.head(); at; at = at->m_pNext) {
      const CFileSystemNode& version = at->m_element;
      if (!qualifies(node, version) || seen.contains(version.m_fileSystemName)) continue;
      seen[version.m_fileSystemName] = true;
      const TGenerationSet* generations = nullptr;
      // A version may carry no generation set itself, so the first non-empty one among the
      // directly following versions with the same stored name is used. For a1 (empty), a1 {4, 7},
      // a2 the result is {4, 7}; the search ends at a2. If none is found, the folder is queued
      // only in a full scan.
      for (const TNodeList::CNode* later = at; later && !generations; later = later->m_pNext) {
        if (later->m_element.m_fileSystemName != version.m_fileSystemName) break;
        if (!later->m_element.m_folderGenerations.isEmpty()) generations = &later->m_element.m_folderGenerations;
      }
      if (everything || (generations && isRemoveFolderChanged(*generations, options.m_generations, removed)))
        queue(node, version);
    }
  }
}

}  // namespace

void deleteGenerationsOfFolder(const SRunContext& run, CFolderNode& folder, bool& committed, EErrorCode& status) {
  COperationFeedback* feedback = run.m_feedback;
  // Stands in when the run has no feedback, so the calls through fb need no null test.
  COperationFeedback silent;
  COperationFeedback& fb = feedback ? *feedback : silent;
  const CBackupOption& options = *run.m_option;
  CBaseFileSystem* storage = run.m_storage;
  committed = false;
  if (feedback && feedback->checkStop(status)) return;
  if (!storage) {
    status.setFailure("cannot delete generations, no storage file system");
    return;
  }

  int32_t place = 0, compressed = 0;
  bool plainNodes = true;
  folderTransactionSettings(options.m_nodesMode, place, plainNodes, compressed);
  CTransactionJournal transaction(place, plainNodes, compressed);
  CDeleteItemListener listener(&folder.m_destinationPath, feedback);

  // Must come before the load: the records have to be read from the state the rollback leaves, not
  // from that of a half-done transaction.
  rollbackFolderTransaction(run, folder, transaction, status);
  if (status.isFailure()) return;
  loadSavedNodes(run, folder, false, status);
  if (status.isFailure()) return;

  const bool estimate = options.m_bestimate;
  if (estimate) fb.progressf("Estimate: %s", -1, folder.m_sourcePath.c_str());
  folder.m_transactionStat.setStage(2);
  fb.progress(TString(), folder.m_transactionStat.m_stage2Volume, 1);

  SGenerationDelete context;
  context.m_run = &run;
  context.m_folderNodes = &folder.m_nodes;
  context.m_transaction = &transaction;
  context.m_listener = &listener;
  context.m_validGenerations = &options.m_generations;
  context.m_statistics = &folder.m_transactionStat;
  const SDeletePlace where{folder.m_depth, folder.m_sourcePath, folder.m_destinationPath};

  TString text("Delete transaction for folder %s", folder.m_sourcePath.c_str());
  bool changed = false;
  for (auto& entry : folder.m_nodes) {
    bool nodeChanged = false;
    TString nodeText;
    // Operations are collected in the one transaction, which is executed only after the loop. A
    // failure on any record therefore returns before that execution.
    removeGenerationsAfterDelete(context, where, entry.m_value, nodeChanged, nodeText, status);
    if (status.isFailure()) return;
    // Accumulated over all records: a single changed one is enough to rewrite the node file and
    // run the transaction.
    changed = changed || nodeChanged;
    text += nodeText;
  }

  if (changed) {
    TString nodesText;
    saveSavedNodes(run, folder, transaction, &listener, nodesText, status);
    if (status.isFailure()) return;
    text += "\n\t";
    text += nodesText;
    if (!estimate) fb.messagef(kLevelAlways, "%s", text.c_str());
    const TString computerFolder = computerFolderPath(options.m_storageLocation);
    transaction.execute(run, folder.m_destinationPath, computerFolder, &options.m_verifyMode, &folder.m_transactionStat,
                        estimate, status);
    if (status.isFailure() && status.m_bEstimateRequired) {
      // The stored folder is gone: count what the transaction would have done.
      transaction.m_state = transaction_collect;
      EErrorCode again;
      transaction.execute(run, folder.m_destinationPath, computerFolder, &options.m_verifyMode,
                          &folder.m_transactionStat, true, again);
      if (again.isFailure()) {
        status.add(again);
        return;
      }
      status.clear();
    } else if (status.isFailure()) {
      return;
    } else if (!estimate) {
      // Set only after a real execution succeeded. An unchanged folder, an estimate and the
      // counting fallback above all return success with committed false.
      committed = true;
    }
  }

  // Runs after the removal because it reads the version states and generation sets that the
  // removal left in the records. An unchanged folder gets here too, since its subfolders are
  // judged by their own generation sets.
  queueSubfolders(folder, options, fb);
  status.clear();
}
