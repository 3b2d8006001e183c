#include "engine/passes/savednodes.h"

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CFolderNode.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CReconnect.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

COperationFeedback& feedbackOr(COperationFeedback* feedback) {
  static COperationFeedback silent;
  return feedback ? *feedback : silent;
}

// The relative node-file path inside a transaction: to the stored folder, or to ".computer".
TString relativeNodeFilePath(const CFolderNode& folder, int32_t nodesMode) {
  if (!isFlatNodesMode(nodesMode)) return appendPath(kHistoryFolderName, kNodeRecordName);
  return folder.m_nodeFileName;
}

void emptyRecord(CFolderNode& folder) {
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bnodesLoaded = false;
  folder.m_bstorageNamesBuilt = false;
}

enum ERetry { retry_again, retry_no, retry_stopped };

// One step of the node file's retry rule after failed attempt `attempt`.
ERetry retryNodeFile(const CBackupOption& options, CBaseFileSystem* storage, COperationFeedback* feedback,
                     const TString& path, int32_t& attempt, EErrorCode& status) {
  if (!(options.m_nodeFileRecovery & kNodeFileRetries)) return retry_no;
  if (storage->capabilities() & fs_noreconnect) return retry_no;
  const int32_t maximum = storage->reconnect().maxReconnectAttempts(attempt, reconnect_download, feedback);
  if (attempt >= maximum) return retry_no;
  EErrorCode ignored;
  storage->destroyThread(ignored);
  feedbackOr(feedback).messagef(2, "nodes %s should exist, but they are not, reconnect attempt %i (%i max attempts), %s",
                                path.c_str(), attempt + 1, maximum, retryText(attempt).c_str());
  status.clear();
  if (waitBeforeRetry(attempt, feedback, status)) {
    status.addPrefix(TString("cannot verify empty file %s, ", path.c_str()).c_str());
    return retry_stopped;
  }
  status.clear();
  ++attempt;
  return retry_again;
}

}  // namespace

void nodeFilePath(const CFolderNode& folder, const CBackupOption& options, TString& path, EErrorCode& status) {
  if (!isFlatNodesMode(options.m_nodesMode)) {
    path = appendPath(appendPath(folder.m_destinationPath, kHistoryFolderName), kNodeRecordName);
  } else {
    if (!isFlatNodeFileName(folder.m_nodeFileName)) {
      status.setFailuref("invalid stored name %s", folder.m_nodeFileName.c_str());
      return;
    }
    path = appendPath(computerFolderPath(options.m_storageLocation), folder.m_nodeFileName);
  }
  status.clear();
}

void rollbackFolderTransaction(CFolderNode& folder, CTransactionJournal& transaction, const CBackupOption& options,
                               COperationFeedback* feedback, CBaseFileSystem* storage, ITransOperExecutor* executor,
                               CCalculate* hashEngine, EErrorCode& status) {
  bool clean = true;
  transaction.checkPrevious(folder.m_destinationPath, clean, storage, feedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot check transaction status, ");
    return;
  }
  if (clean) {
    status.clear();
    return;
  }
  feedbackOr(feedback).messagef(1, "Transaction for folder %s not finished - rollback", folder.m_destinationPath.c_str());
  transaction.rollback(folder.m_destinationPath, computerFolderPath(options.m_storageLocation), &options.m_verifyMode, feedback, storage,
                       executor, hashEngine, status);
  if (status.isFailure()) {
    status.addPrefix("can roll back transaction, ");
    return;
  }
  feedbackOr(feedback).messagef(1, "Transaction for folder %s rolled back", folder.m_destinationPath.c_str());
  status.clear();
}

void loadSavedNodes(CFolderNode& folder, COperationFeedback* feedback, const CBackupOption& options, bool expectExists,
                    CBaseFileSystem* storage, CCalculate* hashEngine, EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(feedback);
  folder.m_version = 0;
  int32_t missingAttempt = 0;
  int32_t brokenAttempt = 0;
  for (;;) {
    TString path;
    nodeFilePath(folder, options, path, status);
    if (status.isFailure()) return;
    emptyRecord(folder);
    bool exists = false;
    storage->isFileExist(path, exists, status);
    if (status.isFailure()) return;
    logMessage(3, "load nodes %s %i", path.c_str(), exists ? 1 : 0);

    if (!exists) {
      if (!expectExists) {
        status.clear();
        return;
      }
      const ERetry retry = retryNodeFile(options, storage, feedback, path, missingAttempt, status);
      if (retry == retry_again) continue;
      if (retry == retry_stopped) return;
      if (!(options.m_nodeFileRecovery & kNodeFileReupload)) {
        status.setFailuref("nodes %s should exist, but they are not", path.c_str());
        return;
      }
      fb.messagef(2, "nodes %s should exist, but it is not - REUPLOAD folder %s", path.c_str(),
                  folder.m_sourcePath.c_str());
      fb.addEvent(folder.m_sourcePath, TString("nodes %s for folder %s should exist, but they are not", path.c_str(),
                                               folder.m_sourcePath.c_str()));
      status.clear();
      return;
    }

    bool compressed = false;
    SEncryptionParams params;
    nodeRecordFrame(options.m_nodesMode, options.m_encryptionKey, compressed, params);
    SSha256 sha;
    folder.deserialize(compressed, path, params, sha, storage, hashEngine, feedback, status);
    if (status.isSuccess()) {
      if (folder.m_version != 1) {
        status.setFailuref("savednodes version is wrong, %i", static_cast<int>(folder.m_version));
        return;
      }
      folder.m_bnodesLoaded = true;
      status.clear();
      return;
    }
    if (!status.m_bReupload && !status.m_bBroken) return;

    const ERetry retry = retryNodeFile(options, storage, feedback, path, brokenAttempt, status);
    if (retry == retry_again) continue;
    if (retry == retry_stopped) return;
    if (!(options.m_nodeFileRecovery & kNodeFileReupload)) {
      if (!isFlatNodesMode(options.m_nodesMode) && !expectExists) {
        emptyRecord(folder);
        status.clear();
      }
      return;
    }
    EErrorCode deletion;
    storage->deleteFile(path, true, deletion);
    if (deletion.isFailure()) {
      status.add(deletion);
      return;
    }
    emptyRecord(folder);
    fb.messagef(2, "nodes %s is broken - REUPLOAD folder %s", path.c_str(), folder.m_sourcePath.c_str());
    fb.addEvent(folder.m_sourcePath, TString("nodes %s for folder %s should exist, but they are broken", path.c_str(),
                                             folder.m_sourcePath.c_str()));
    status.clear();
    return;
  }
}

void saveSavedNodes(CFolderNode& folder, CTransactionJournal& transaction, ITransOperListener* listener,
                    const CBackupOption& options, CBaseFileSystem* storage, TString& text, EErrorCode& status) {
  folder.m_version = 1;
  if (isFlatNodesMode(options.m_nodesMode) && !isFlatNodeFileName(folder.m_nodeFileName)) {
    status.setFailuref("invalid stored name %s", folder.m_nodeFileName.c_str());
    return;
  }
  const TString relative = relativeNodeFilePath(folder, options.m_nodesMode);
  logMessage(3, "save nodes %s", appendPath(folder.m_destinationPath, relative).c_str());
  bool compressed = false;
  SEncryptionParams params;
  nodeRecordFrame(options.m_nodesMode, options.m_encryptionKey, compressed, params);
  // The record describes what the steps before it stored, and their listeners change it as they finish
  // (on other workers): it is written only once they are all done.
  transaction.addSerialize(compressed ? 1 : 0, nullptr, params, &folder, folder.m_bnodesLoaded, relative, storage,
                           listener, 0, true, false, status);
  if (status.isFailure()) return;
  if (!isFlatNodesMode(options.m_nodesMode))
    text = "searialize nodes.nds";
  else
    text = TString("searialize %s", folder.m_nodeFileName.c_str());
  status.clear();
}

void ensureNodeFile(CFolderNode& folder, ITransOperListener* listener, const CBackupOption& options,
                    COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                    ITransOperExecutor* executor, CCalculate* hashEngine, EErrorCode& status) {
  emptyRecord(folder);
  folder.m_version = 0;
  TString path;
  nodeFilePath(folder, options, path, status);
  if (status.isFailure()) return;
  bool exists = false;
  storage->isFileExist(path, exists, status);
  if (status.isFailure()) return;
  if (exists) {
    status.clear();
    return;
  }
  int32_t place = 0, compressed = 0;
  bool plainNodes = true;
  folderTransactionSettings(options.m_nodesMode, place, plainNodes, compressed);
  CTransactionJournal transaction(place, plainNodes, compressed);
  TString text;
  saveSavedNodes(folder, transaction, listener, options, storage, text, status);
  if (status.isFailure()) return;
  transaction.execute(folder.m_destinationPath, computerFolderPath(options.m_storageLocation), &options.m_verifyMode, feedback,
                      sourceFileSystem, storage, nullptr, false, executor, hashEngine, status);
  if (status.isFailure()) return;
  status.clear();
}
