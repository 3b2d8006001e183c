// The recovery of a transaction whose journal cannot be read (a damaged byte, a file cut short):
// without its operation list nothing can be undone step by step, so only what the files themselves
// prove is put back, and everything else is kept aside under a name of its own.
#include "engine/txn/CTransactionJournal.h"

#include <cstdio>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/nodeoperations.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

// Moves a file (or, on storages that rename, a folder) to its new name; storages that cannot rename
// files copy it and delete the original.
void moveNode(CBaseFileSystem* storage, const TString& from, const TString& to, EErrorCode& status) {
  if (!(storage->capabilities() & fs_nofilerename)) {
    storage->renameNode(from, to, status);
    return;
  }
  storage->copyNode(from, to, status);
  if (status.isSuccess()) storage->deleteNode(from, true, status);
}

// The place a file of the rollback folder was moved from, when its name alone proves it: the record
// the transaction rewrote (the folder's node record, a numbered node file of the other folder, or the
// description that the transaction of the computer folder writes). Empty for any other name.
TString provenOrigin(const TString& name, const TString& folder, const TString& otherFolder, int32_t place) {
  if (place == journalplace_historyfolder) {
    if (name.equalBytes(TString(kNodeRecordName)))
      return appendPath(appendPath(folder, kHistoryFolderName), kNodeRecordName);
    if (name.equalBytes(TString(kDescriptionName)) && folder == otherFolder) return appendPath(folder, kDescriptionName);
    return TString();
  }
  if (place != journalplace_folder || otherFolder.isEmpty()) return TString();
  if (name.equalBytes(TString(kNodeRecordName))) return appendPath(otherFolder, kNodeRecordName);
  long long prefix = -1, number = -1;
  char end = 0;
  if (std::sscanf(name.c_str(), "nodes_%lld_%lld.nd%c", &prefix, &number, &end) != 3 || prefix < 0 || number < 0)
    return TString();
  if (!name.equalBytes(TString("nodes_%lld_%lld.nds", prefix, number))) return TString();
  return appendPath(otherFolder, flatNodeFileName(prefix, number));
}

// What the rollback folder of a damaged transaction held: whether there is one, how many records
// went back, and the names of everything else.
struct SRollbackContents {
  bool exists = false;
  int32_t putBack = 0;
  list<TString> leftAside;
};

// The records the rollback folder holds go back where nothing took their place: the transaction
// moved them aside and never wrote their successors. A record written anew stays (it was written
// after every other step of its transaction, and completely: it is renamed into place). Each record
// put back is flushed into its folder before the next.
void putBackProvenRecords(CBaseFileSystem* storage, COperationFeedback& fb, const TString& folder,
                          const TString& otherFolder, int32_t place, SRollbackContents& contents, EErrorCode& status) {
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  const TString rollbackFolder = rollbackFolderPath(folder, place);
  storage->isNodeExist(rollbackFolder, contents.exists, status);
  if (status.isFailure() || !contents.exists) return;
  int32_t handle = -1;
  storage->openFolder(rollbackFolder, handle, status);
  if (status.isFailure()) return;
  list<SNameNode> entries;
  for (bool finished = false; !finished && status.isSuccess();) {
    list<SNameNode> batch;
    storage->listFolderStat(handle, rollbackFolder, 1000, batch, finished, status);
    for (const SNameNode& entry : batch) entries.addTail(entry);
  }
  EErrorCode closing;
  storage->closeFolder(handle, closing);
  if (status.isFailure()) return;
  for (const SNameNode& entry : entries) {
    const TString origin =
        entry.node.type == node_file ? provenOrigin(entry.name, folder, otherFolder, place) : TString();
    bool taken = true;
    if (!origin.isEmpty()) storage->isNodeExist(origin, taken, status);
    if (status.isFailure()) return;
    // Without file rename a copy is complete only with its marker.
    if (!taken && noRename) {
      bool complete = false;
      storage->isNodeExist(appendPath(rollbackFolder, entry.name) + kAtomSuffix, complete, status);
      taken = !complete;
    }
    if (status.isFailure()) return;
    if (taken) {
      contents.leftAside.addTail(entry.name);
      continue;
    }
    makeSureFolderExists(storage, parentFolder(origin), status);
    if (status.isSuccess()) moveNode(storage, appendPath(rollbackFolder, entry.name), origin, status);
    if (status.isSuccess()) storage->flushFolder(parentFolder(origin), status);
    if (status.isFailure()) {
      status.addPrefix("cannot put back a record of a damaged transaction, ");
      return;
    }
    fb.messagef(kLevelAlways, "record %s put back from the rollback folder of a damaged transaction", origin.c_str());
    ++contents.putBack;
  }
}

// Whatever else the rollback folder holds is kept under a name of its own (answered; empty when it
// held nothing more and is deleted): the next transaction would empty it.
TString keepRollbackAside(CBaseFileSystem* storage, const TString& rollbackFolder, const list<TString>& leftAside,
                          EErrorCode& status) {
  TString rollbackAside;
  if (leftAside.isEmpty()) {
    storage->deleteNode(rollbackFolder, true, status);
  } else if (!(storage->capabilities() & fs_nofilerename)) {
    rollbackAside = freeBrokenName(storage, rollbackFolder, status);
    if (status.isSuccess()) storage->renameNode(rollbackFolder, rollbackAside, status);
  } else {
    rollbackAside = freeBrokenName(storage, rollbackFolder, status);
    bool existed = false;
    if (status.isSuccess()) storage->createFolder(rollbackAside, existed, status);
    for (const TString& name : leftAside) {
      if (status.isFailure()) break;
      moveNode(storage, appendPath(rollbackFolder, name), appendPath(rollbackAside, name), status);
    }
    if (status.isSuccess()) storage->deleteNode(rollbackFolder, true, status);
  }
  if (status.isSuccess()) storage->flushFolder(parentFolder(rollbackFolder), status);
  if (status.isFailure()) status.addPrefix("cannot keep the rollback folder of a damaged transaction aside, ");
  return rollbackAside;
}

// The journal kept under a name of its own (answered), its folder flushed; storages without file
// rename lose its markers too.
TString keepJournalAside(CBaseFileSystem* storage, const TString& folder, int32_t place, EErrorCode& status) {
  const TString journal = journalPath(folder, place);
  const TString journalAside = freeBrokenName(storage, journal, status);
  if (status.isSuccess()) moveNode(storage, journal, journalAside, status);
  if (status.isSuccess() && (storage->capabilities() & fs_nofilerename)) {
    for (const TString& marker : {journalAtomPath(folder, place), rollforwardJournalPath(folder, place)})
      if (status.isSuccess()) storage->deleteFile(marker, false, status);
  }
  if (status.isSuccess()) storage->flushFolder(parentFolder(journal), status);
  if (status.isFailure()) status.addPrefix("cannot keep a damaged transaction journal aside, ");
  return journalAside;
}

}  // namespace

void CTransactionJournal::setAsideDamaged(const SRunContext& run, const TString& folder, const TString& otherFolder,
                                          const EErrorCode& reason, EErrorCode& status) {
  CBaseFileSystem* storage = run.m_storage;
  COperationFeedback& fb = feedbackOr(run.m_feedback);
  SRollbackContents contents;
  putBackProvenRecords(storage, fb, folder, otherFolder, m_journalPlace, contents, status);
  if (status.isFailure()) return;
  TString rollbackAside;
  if (contents.exists) {
    rollbackAside = keepRollbackAside(storage, rollbackFolderPath(folder, m_journalPlace), contents.leftAside, status);
    if (status.isFailure()) return;
  }
  // The journal last: until it is gone, the next run finds the transaction again.
  const TString journalAside = keepJournalAside(storage, folder, m_journalPlace, status);
  if (status.isFailure()) return;
  TString kept;
  if (!rollbackAside.isEmpty()) kept = TString(", what its rollback folder held besides is kept as %s", rollbackAside.c_str());
  fb.messagef(kLevelAlways, "transaction journal %s is damaged (%s): kept as %s; %i record(s) put back%s",
              journalPath(folder, m_journalPlace).c_str(), reason.m_message.c_str(), journalAside.c_str(),
              static_cast<int>(contents.putBack), kept.c_str());
  clearTransaction();
  m_state = transaction_collect;
  status.clear();
}
