/*
 * Handles a folder's node record where transactions are involved: it rolls back an unfinished one
 * for runs that may write, reads the last committed state around it for runs that may not, and
 * adds the record's write to a new one. The first two begin with checkPrevious on the transaction
 * passed in and go on with that same object, so the check has to come before the roll-back or the
 * look-up of moved items. Writing only queues a step; the record reaches the storage when the
 * transaction is executed.
 */
#include "engine/passes/savednodes.h"

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/records/CFolderNode.h"
#include "engine/records/nodefile.h"
#include "engine/txn/CTransactionJournal.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

// The relative node-file path inside a transaction: to the stored folder, or to ".computer".
TString relativeNodeFilePath(const CFolderNode& folder, int32_t nodesMode) {
  // Outside the flat modes the record has a fixed name in the history folder. In the flat modes
  // the folder's own file name is the whole path, which saveSavedNodes has checked before it asks.
  if (!isFlatNodesMode(nodesMode)) return appendPath(kHistoryFolderName, kNodeRecordName);
  return folder.m_nodeFileName;
}

}  // namespace

void rollbackUnfinishedTransaction(const SRunContext& run, CTransactionJournal& transaction, const TString& folder,
                                   const TString& computerFolder, uint32_t verifyMode, bool& checked,
                                   EErrorCode& status) {
  checked = false;
  bool clean = true;
  transaction.checkPrevious(folder, clean, run.m_storage, run.m_feedback, status);
  if (status.isFailure()) return;
  // Set between the two steps, so that rollbackFolderTransaction can tell a failed look from a
  // failed roll-back and choose its prefix.
  checked = true;
  if (clean) {
    status.clear();
    return;
  }
  feedbackOr(run.m_feedback).messagef(kLevelDetail, "Transaction for folder %s not finished - rollback",
                                      folder.c_str());
  // Set only on this path, which may change the storage; loadNodesAsLeft leaves it alone.
  transaction.m_setAsideDamaged = true;
  transaction.rollback(run, folder, computerFolder, &verifyMode, status);
  if (status.isFailure()) return;
  feedbackOr(run.m_feedback).messagef(kLevelDetail, "Transaction for folder %s rolled back", folder.c_str());
  status.clear();
}

void rollbackFolderTransaction(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                               EErrorCode& status) {
  const CBackupOption& options = *run.m_option;
  bool checked = false;
  rollbackUnfinishedTransaction(run, transaction, folder.m_destinationPath,
                                computerFolderPath(options.m_storageLocation), options.m_verifyMode, checked, status);
  if (status.isFailure())
    status.addPrefix(checked ? "can roll back transaction, " : "cannot check transaction status, ");
}

namespace {

// Gives every version (in the tree of small folders stored whole too) whose body the unfinished
// transaction moved the place it lies at now, relative to the stored folder.
void followMovedBodies(TNodeMap& nodes, const map<TString, TString>& moved) {
  // Each name is looked up once: with a moved to b and b moved to c, a version named a becomes b,
  // not c. Children are reached through the version they belong to, and their own histories by the
  // recursion.
  for (auto& entry : nodes) {
    CFileSystemNode& node = entry.m_value;
    auto follow = [&](CFileSystemNode& version) {
      if (const TString* place = moved.lookup(version.m_fileSystemName)) version.m_fileSystemName = *place;
      followMovedBodies(version.m_children, moved);
    };
    for (CFileSystemNode& version : node.m_history) follow(version);
    follow(node);
  }
}

// The part of path below folder, or empty when it is not below it.
TString below(const TString& folder, const TString& path) {
  // The closing slash keeps "/st/ab" from passing as below "/st/a". For folder "/st/a" the path
  // "/st/a/h/x" gives "h/x", and the folder itself gives an empty string.
  const TString prefix = folder.endsWith("/") ? folder : folder + "/";
  if (path.length() <= prefix.length() || !path.startsWith(prefix.c_str())) return TString();
  return TString(path.c_str() + prefix.length());
}

}  // namespace

void loadNodesAsLeft(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                     EErrorCode& status, bool expectExists) {
  bool clean = true;
  transaction.checkPrevious(folder.m_destinationPath, clean, run.m_storage, run.m_feedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot check transaction status, ");
    return;
  }
  if (clean) {
    loadSavedNodes(run, folder, expectExists, status);
    return;
  }
  // Where the roll-back would take the committed items from; the transaction itself is left alone.
  const TString computerFolder = computerFolderPath(run.m_option->m_storageLocation);
  map<TString, TString> moved;
  // A status of its own, because a damaged journal does not end the load.
  EErrorCode reading;
  transaction.committedPlaces(run, folder.m_destinationPath, computerFolder, moved, reading);
  // A failure with one of these three marks is taken as a damaged journal and only reported; any
  // other is returned, as the committed state cannot be told then.
  if (reading.isFailure() && !reading.m_bBroken && !reading.m_bReupload && !reading.m_bChecksum) {
    status = reading;
    return;
  }
  const TString damage =
      reading.isFailure() ? TString(" (its journal is damaged: %s)", reading.m_message.c_str()) : TString();
  COperationFeedback& fb = feedbackOr(run.m_feedback);
  fb.messagef(kLevelAlways,
              "folder %s holds an unfinished transaction of an interrupted backup%s, left as it is until the next "
                 "backup",
              folder.m_destinationPath.c_str(), damage.c_str());
  TString path;
  nodeFilePath(folder, *run.m_option, path, status);
  if (status.isFailure()) return;
  TString copy;
  // The journal's list decides when it names the record. If it was read without failure and does
  // not name it, the record never moved and is read from its usual place; the rollback folder is
  // searched only when the reading failed.
  if (const TString* place = moved.lookup(path)) {
    copy = *place;
  } else if (reading.isFailure()) {
    // Without the journal's list only the copy's name tells: an earlier record kept in the rollback
    // folder (complete, where files cannot be renamed) is the committed one.
    const TString kept =
        appendPath(rollbackFolderPath(folder.m_destinationPath, transaction.m_journalPlace), lastPathComponent(path));
    bool found = false;
    run.m_storage->isFileExist(kept, found, status);
    // The second look overwrites `found`, so on a storage without file renaming both the copy and
    // its companion with kAtomSuffix must exist before the copy is used.
    if (status.isSuccess() && found && (run.m_storage->capabilities() & fs_nofilerename))
      run.m_storage->isFileExist(kept + kAtomSuffix, found, status);
    if (status.isFailure()) return;
    if (found) copy = kept;
  }
  if (!copy.isEmpty()) fb.messagef(kLevelAlways, "nodes %s read from the rollback folder of that transaction",
                                   path.c_str());
  loadSavedNodes(run, folder, expectExists, status, copy.isEmpty() ? nullptr : &copy);
  if (status.isFailure() || moved.isEmpty()) return;
  map<TString, TString> bodies;
  // The journal speaks of full storage paths, the nodes of names relative to the stored folder.
  // For "/st/a", a move from "/st/a/x" to "/st/a/h/x" becomes x to h/x; a move with either end
  // outside the folder concerns no body name and is dropped.
  for (const auto& entry : moved) {
    const TString from = below(folder.m_destinationPath, entry.m_key);
    const TString to = below(folder.m_destinationPath, entry.m_value);
    if (!from.isEmpty() && !to.isEmpty()) bodies[from] = to;
  }
  // Changes the loaded nodes in memory only, so it has to follow the load.
  followMovedBodies(folder.m_nodes, bodies);
}

void saveSavedNodes(const SRunContext& run, CFolderNode& folder, CTransactionJournal& transaction,
                    ITransOperListener* listener, TString& text, EErrorCode& status) {
  const CBackupOption& options = *run.m_option;
  folder.m_version = 1;
  // Checked before the name is used as a path, so a malformed one never reaches the transaction.
  if (isFlatNodesMode(options.m_nodesMode) && !isFlatNodeFileName(folder.m_nodeFileName)) {
    status.setFailuref("invalid stored name %s", folder.m_nodeFileName.c_str());
    return;
  }
  const TString relative = relativeNodeFilePath(folder, options.m_nodesMode);
  logMessage(kTraceStep, "save nodes %s", appendPath(folder.m_destinationPath, relative).c_str());
  bool compressed = false;
  SRecordWrite record;
  nodeRecordFrame(options.m_nodesMode, options.m_encryptionKey, compressed, record.m_encryption);
  // The transaction holds a pointer to the folder and serializes it when the step runs, so the
  // folder must live until execute returns.
  record.m_serializer = &folder;
  record.m_target = relative;
  record.m_serializeMode = compressed ? 1 : 0;
  record.m_overwrite = folder.m_bnodesLoaded;
  // The record describes what the steps before it stored, and their listeners change it as they finish
  // (on other workers): it is written only once they are all done.
  record.m_waitForPrevious = true;
  transaction.addSerialize(record, nullptr, run.m_storage, listener, 0, status);
  if (status.isFailure()) return;
  if (!isFlatNodesMode(options.m_nodesMode))
    text = "searialize nodes.nds";
  else
    text = TString("searialize %s", folder.m_nodeFileName.c_str());
  status.clear();
}

void ensureNodeFile(const SRunContext& run, CFolderNode& folder, ITransOperListener* listener, EErrorCode& status) {
  const CBackupOption& options = *run.m_option;
  // The record in memory is emptied in either case, even when a node file exists and stays as it
  // is.
  emptyNodeRecord(folder);
  // Stays 0 when a file exists; saveSavedNodes sets 1 when one is written.
  folder.m_version = 0;
  TString path;
  nodeFilePath(folder, options, path, status);
  if (status.isFailure()) return;
  bool exists = false;
  run.m_storage->isFileExist(path, exists, status);
  if (status.isFailure()) return;
  if (exists) {
    status.clear();
    return;
  }
  // Journal place and form follow from the nodes mode, as the record's own place does.
  int32_t place = 0, compressed = 0;
  bool plainNodes = true;
  folderTransactionSettings(options.m_nodesMode, place, plainNodes, compressed);
  CTransactionJournal transaction(place, plainNodes, compressed);
  TString text;
  saveSavedNodes(run, folder, transaction, listener, text, status);
  if (status.isFailure()) return;
  // The transaction is local to this call, so the queued write must be carried out before it goes
  // out of scope.
  transaction.execute(run, folder.m_destinationPath, computerFolderPath(options.m_storageLocation),
                      &options.m_verifyMode, nullptr, false, status);
  if (status.isFailure()) return;
  status.clear();
}
