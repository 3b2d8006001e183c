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

void executeFolderTransaction(CFolderNode& folder, CTransactionJournal& transaction, const TString& reportText,
                              CFolderChanges* changes, ITransOperListener* listener, COperationFeedback* feedback,
                              CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage, CBackupOption& options,
                              ITransOperExecutor* executor, CCalculate* hashEngine, EErrorCode& status) {
  if (folder.m_bsyncParentChanges) {
    if (changes) {
      CTyCriticalSection* held = nullptr;
      changes->lockParentFolder(folder.m_sourcePath, held);
      if (held) held->unlock();
    }
    folder.m_bsyncParentChanges = false;
  }
  TString nodeText;
  saveSavedNodes(folder, transaction, listener, options, storage, nodeText, status);
  if (status.isFailure()) return;
  ensureHistoryFolder(folder, storage, options.m_bestimate, status);
  if (status.isFailure()) return;
  const TString logText = reportText.isEmpty() ? nodeText : reportText + "\n\t" + nodeText;
  if (!options.m_bestimate && feedback) feedback->messagef(0, "%s", logText.c_str());
  transaction.execute(folder.m_destinationPath, computerFolderPath(options.m_storageLocation), &options.m_verifyMode, feedback,
                      sourceFileSystem, storage, &folder.m_transactionStat, options.m_bestimate, executor, hashEngine,
                      status);
  if (status.isFailure()) return;
  folder.m_changeText = TString();
  folder.m_bchanged = false;
  folder.m_btransacted = true;
  status.clear();
}

void commitFolderTransaction(CFolderNode& folder, CTransactionJournal& transaction, list<TString>* tmpFolders,
                             list<TZippedFileList>* packs, const TString& reportText, CFolderChanges* changes,
                             COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem,
                             CBaseFileSystem* storage, CBackupOption& options, ITransOperExecutor* executor,
                             CCalculate* hashEngine, ITransOperListener* listener, EErrorCode& status) {
  if (transaction.m_operations.count() == 0) {
    status.clear();
    return;
  }
  executeFolderTransaction(folder, transaction, reportText, changes, listener, feedback, sourceFileSystem, storage,
                           options, executor, hashEngine, status);
  if (status.isFailure()) return;
  if (feedback && feedback->checkStop(status)) return;
  if (tmpFolders) {
    // An estimate made its temporary folders to measure packs too; they go the same way.
    for (const TString& path : *tmpFolders) {
      EErrorCode removal;
      sourceFileSystem->deleteNode(path, false, removal);
      if (removal.isFailure()) {
        status = removal;
        status.addPrefix("cannot remove tmp path, ");
        return;
      }
    }
    tmpFolders->removeAll();
  }
  if (packs) packs->removeAll();
  transaction.reset();
  status.clear();
}
