/*
 * Commits one batch of a folder's queued operations. commitFolderTransaction skips an empty
 * transaction, otherwise lets executeFolderTransaction add the node-file write, prepare the
 * history folder and run the whole, and then empties the pack lists and the transaction for the
 * next batch. Progress is kept in the CFolderNode flags, which change only after a step has
 * succeeded, so a failed commit leaves the folder marked as it was. SPackLists deletes leftover
 * temporary folders on destruction, which covers the early returns.
 */
#include "engine/passes/foldercommit.h"

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/savednodes.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CFolderChanges.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

void ensureHistoryFolder(CFolderNode& folder, CBaseFileSystem* storage, bool estimate, EErrorCode& status) {
  if (folder.m_historyFolderState == historyfolder_needed) {
    if (!estimate) {
      bool existed = false;
      storage->createFolder(appendPath(folder.m_destinationPath, kHistoryFolderName), existed, status);
      if (status.isFailure()) return;
    }
    folder.m_historyFolderState = historyfolder_present;
  }
  status.clear();
}

SPackLists::~SPackLists() { release(); }

void SPackLists::release() {
  // A failed delete is ignored because this also runs from the destructor, which has no status to
  // return. After a successful commit the list is already empty and nothing is deleted twice.
  for (const TString& path : m_tmpFolders) {
    EErrorCode ignored;
    if (m_source) m_source->deleteNode(path, false, ignored);
  }
  m_tmpFolders.removeAll();
  m_packs.removeAll();
  m_zipNodes.clear();
}

void executeFolderTransaction(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                              const TString& reportText, ITransOperListener* listener, EErrorCode& status) {
  const CBackupOption& options = *run.m_option;
  if (folder.m_bsyncParentChanges) {
    if (run.m_changes) {
      CTyCriticalSection* held = nullptr;
      // Called for the entry it makes in the change list, not for mutual exclusion, so a returned
      // lock is released at once.
      run.m_changes->lockParentFolder(folder.m_sourcePath, held);
      if (held) held->unlock();
    }
    folder.m_bsyncParentChanges = false;
  }
  TString nodeText;
  saveSavedNodes(run, folder, transaction, listener, nodeText, status);
  if (status.isFailure()) return;
  ensureHistoryFolder(folder, run.m_storage, options.m_bestimate, status);
  if (status.isFailure()) return;
  const TString logText = reportText.isEmpty() ? nodeText : reportText + "\n\t" + nodeText;
  if (!options.m_bestimate && run.m_feedback) run.m_feedback->messagef(kLevelAlways, "%s", logText.c_str());
  transaction.execute(run, folder.m_destinationPath, computerFolderPath(options.m_storageLocation),
                      &options.m_verifyMode, &folder.m_transactionStat, options.m_bestimate, status);
  if (status.isFailure()) return;
  folder.m_changeText = TString();
  folder.m_bchanged = false;
  folder.m_btransacted = true;
  status.clear();
}

void commitFolderTransaction(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                             const TString& reportText, ITransOperListener* listener, SPackLists* lists,
                             EErrorCode& status) {
  // The node-file write is not queued yet at this point, so the count covers only what the caller
  // added.
  if (transaction.m_operations.count() == 0) {
    status.clear();
    return;
  }
  executeFolderTransaction(run, folder, transaction, reportText, listener, status);
  if (status.isFailure()) return;
  // A stop here comes after the execution succeeded: the transaction stays filled, and the
  // temporary folders are left to SPackLists::release.
  if (run.m_feedback && run.m_feedback->checkStop(status)) return;
  if (lists) {
    // An estimate made its temporary folders to measure packs too; they go the same way.
    for (const TString& path : lists->m_tmpFolders) {
      EErrorCode removal;
      run.m_local->deleteNode(path, false, removal);
      if (removal.isFailure()) {
        status = removal;
        status.addPrefix("cannot remove tmp path, ");
        return;
      }
    }
    lists->m_tmpFolders.removeAll();
    lists->m_packs.removeAll();
  }
  transaction.reset();
  status.clear();
}
