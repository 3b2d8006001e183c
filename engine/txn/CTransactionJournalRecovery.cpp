// The recovery of an unfinished transaction, run before the next operation on its folder: finding its
// journal, then undoing it (every operation's roll-back, from the last to the first) or, once it has
// passed its point of no return, finishing it (the deletions again). The recovered state is made
// durable before the journal that leads to it goes, so that a cut during the recovery finds the same
// journal again and recovers once more. A journal that cannot be read is the damaged journal's
// (CTransactionJournalDamaged.cpp).
// A backup's commit group lets a new folder's transactions run while the transaction that made the
// folder waits for its group's flush (filesystem/flushgroup.h), so a cut may leave the journals of
// both: the folder's is rolled back first (deepest first), and the maker's then finds its items as it
// left them. A journal kept in a folder that no journal made, or written by an older version, finds
// no such folder journal and recovers as before.
#include "engine/txn/CTransactionJournal.h"

#include "engine/txn/transoperkinds.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushgroup.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

void CTransactionJournal::findUnfinished(CBaseFileSystem* storage, const TString& folder, bool& found,
                                         EErrorCode& status) const {
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  storage->isFileExist(noRename ? journalAtomPath(folder, m_journalPlace) : journalPath(folder, m_journalPlace), found,
                       status);
}

void CTransactionJournal::checkPrevious(const TString& folder, bool& clean, CBaseFileSystem* storage,
                                        COperationFeedback*, EErrorCode& status) {
  // A commit the run's own group still holds is no unfinished transaction: it is committed first.
  CFlushGroup::settle(storage, journalPath(folder, m_journalPlace), status);
  if (status.isFailure()) {
    status.addPrefix("cannot finish previous transaction, ");
    return;
  }
  bool found = false;
  findUnfinished(storage, folder, found, status);
  // Where files cannot be renamed, a roll-forward marker beside the transaction says that it has
  // passed its point of no return.
  bool forward = false;
  if (status.isSuccess() && found && (storage->capabilities() & fs_nofilerename))
    storage->isFileExist(rollforwardJournalPath(folder, m_journalPlace), forward, status);
  if (status.isFailure()) {
    status.addPrefix("cannot finish previous transaction, ");
    return;
  }
  clean = !found;
  m_state = !found ? transaction_collect : forward ? transaction_post : transaction_execute;
  status.clear();
}

void CTransactionJournal::rollbackMadeFolders(const SRunContext& run, const TString& folder,
                                              const TString& otherFolder, const uint32_t* verifyMode,
                                              EErrorCode& status) {
  CBaseFileSystem* storage = run.m_storage;
  const STransStep step = walkStep(run, folder, otherFolder);
  for (const CTransOper& op : m_operations) {
    if (op.m_type != oper_upload || !op.m_renameFrom.isEmpty()) continue;
    const TString made = transOperKind(op.m_type).itemPath(op, step);
    SNode node;
    bool exists = false;
    storage->statNode(made, node, exists, status);
    if (status.isFailure()) {
      status.addPrefix("cannot rollback transaction, ");
      return;
    }
    if (!exists || node.type != node_folder) continue;
    CTransactionJournal inner(m_journalPlace, m_plainNodes, m_compressed);
    inner.m_setAsideDamaged = m_setAsideDamaged;
    bool clean = true;
    inner.checkPrevious(made, clean, storage, run.m_feedback, status);
    if (status.isFailure()) return;
    if (clean) continue;
    feedbackOr(run.m_feedback).messagef(kLevelFineDetail, "rollback the transaction of folder %s first", made.c_str());
    inner.rollback(run, made, otherFolder, verifyMode, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransactionJournal::rollback(const SRunContext& run, const TString& folder, const TString& otherFolder,
                                   const uint32_t* verifyMode, EErrorCode& status) {
  CBaseFileSystem* storage = run.m_storage;
  if (m_state != transaction_execute && m_state != transaction_post) {
    status.setFailuref("rollback transaction error wrong state (%s)", transactionStateName(m_state));
    return;
  }
  const bool forward = m_state == transaction_post;
  const char* prefix = forward ? "cannot rollforward transaction, " : "cannot rollback transaction, ";
  SEncryptionParams params;
  SSha256 sha;
  deserialize(m_compressed != 0, journalPath(folder, m_journalPlace), params, sha, storage, run.m_hashEngine,
              run.m_feedback, status);
  if (status.isFailure() && m_setAsideDamaged && (status.m_bBroken || status.m_bReupload || status.m_bChecksum)) {
    const EErrorCode reason = status;
    status.clear();
    setAsideDamaged(run, folder, otherFolder, reason, status);
    return;
  }
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  m_objects.removeAll();
  m_rollbackNames.removeAll();
  if (!forward) {
    rollbackMadeFolders(run, folder, otherFolder, verifyMode, status);
    if (status.isFailure()) return;
  }
  CTyCriticalSection rollbackFolderLock;
  bool rollbackFolderMade = false;
  // The recovery reads nothing but the storage.
  STransStep step = walkStep(run, folder, otherFolder);
  step.m_source = storage;
  step.m_rollbackFolderMade = &rollbackFolderMade;
  step.m_rollbackFolderLock = &rollbackFolderLock;
  runWalk(forward ? phase_delete : phase_rollback, true, step, run.m_executor, status);
  if (status.isFailure()) {
    if (forward) status.addPrefix(prefix);
    return;
  }
  // The recovered state is durable before the journal that leads to it goes.
  flushTouchedFolders(step, false, status);
  if (status.isFailure()) return;
  removeJournal(step, verifyMode, forward, forward, status);
  if (status.isFailure()) return;
  // The rollback folder goes last: until the journal is gone a cut may still need its copies.
  const TString rollbackFolder = rollbackFolderPath(folder, m_journalPlace);
  storage->deleteNode(rollbackFolder, false, status);
  if (status.isSuccess()) storage->flushFolder(parentFolder(rollbackFolder), status);
  if (status.isFailure()) {
    status.addPrefix("cannot rollback transaction, ");
    return;
  }
  clearTransaction();
  m_state = transaction_collect;
  status.clear();
}
