// The execution of a transaction, and the one place where the order of its flushes and renames is
// decided. A power cut may stop the storage after any step; whatever the storage kept must be a state
// that the next start brings back to the old or the new committed state (CTransactionJournalRecovery.cpp).
// The steps, in order:
//   1. the leftovers of the last finished transaction go (`clearLeftovers`);
//   2. the journal is written aside, read back, published by its rename (or, where files cannot be
//      renamed, by its atom marker), and its folder flushed (`writeJournal`): nothing may change the
//      storage before the journal that can undo it is durable;
//   3. the operations run, each keeping what it replaces in the rollback folder, and are verified;
//   4. what they wrote is flushed, the files before the folders that name them (`makeChangesDurable`,
//      `flushTouchedFolders` for the order of the folders);
//   5. where files cannot be renamed, the deletions that wait for the commit (`runDeferredDeletions`):
//      the roll-forward marker is flushed before the first of them;
//   6. the commit (`commitJournal`): the journal's files go and their folder is flushed; only then the
//      rollback folder goes, and its parent is flushed.
// The recovery runs its walks with `runWalk`, flushes with `flushTouchedFolders` and ends with
// `removeJournal`, all of this file.
// A restore's flush group may take steps 4 and 6 (`holdCommit`): the group flushes the files and the
// folders of all the transactions it holds at once, in the order of step 4, and only then removes
// their journals (one flush of their folders), then their rollback folders (one more). Until then each
// journal stays, so a power cut brings back the state before the transaction.
// Every other flush here is done before the step after it begins. A backup's storage may have a commit
// group open (filesystem/flushgroup.h): the transactions of the workers that wait for a flush at the same
// moment then share one, so a step costs one wait however many transactions are at it; each
// transaction's own order of writes, flushes and renames stays the one above. Where that group also
// holds commits, a transaction in a folder whose making it holds does not wait for that commit: its
// step 2 flushes the folder above with the journal's, so that the journal is reachable before any
// change it undoes can be durable (the recovery rolls it back before its maker's).
#include "engine/txn/CTransactionJournal.h"

#include <initializer_list>
#include <optional>

#include "engine/txn/journalshared.h"
#include "engine/txn/transoperkinds.h"
#include "filesystem/CAutoFileHandle.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushfiles.h"
#include "filesystem/flushgroup.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

namespace {

// Two operations keeping earlier contents under one rollback name would overwrite each other's copy.
// Also checked here because the node tree's adders append operations without claiming their names.
bool claimAllRollbackNames(const list<CTransOper>& operations, EErrorCode& status) {
  map<TString, bool> names;
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (!claimRollbackNameIn(names, op->m_type, op->m_flags, op->m_target, status)) return false;
    }
  }
  return true;
}

// Whether an operation's deletion waits for the commit (storages that cannot rename files).
bool hasDeferredDeletions(const list<CTransOper>& operations) {
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type == oper_delete_later || op->m_type == oper_serialize_copy_delete) return true;
    }
  }
  return false;
}

// ---- the folders a transaction touched ---------------------------------------------------------------

// The folders whose entries the operations changed, in the groups and the order of their flushes.
struct STouchedFolders {
  list<TString> m_order;             // every folder once, in the order of flushes one by one
  map<TString, bool> m_seen;         // the folders of m_order
  array<TString> m_renamedInto;      // folders that renamed items only entered
  array<TString> m_rollbackFolders;  // the rollback folder, then its parent
  array<TString> m_itemFolders;      // the folders of the operations' items, but for the groups above
  array<TString> m_leftFolders;      // the folders items left, but for the groups above
  map<TString, bool> m_itemFolder;   // the folders of every operation's item

  void note(const TString& path) {
    if (path.isEmpty() || m_seen.contains(path)) return;
    m_seen[path] = true;
    m_order.addTail(path);
  }
};

// The folders an item left: where a renamed item came from, and where an item lay whose earlier
// contents go to the rollback folder.
void collectDepartures(const list<CTransOper>& operations, const STransStep& step, map<TString, bool>& departures) {
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type == oper_check_node) continue;
      if (!op->m_renameFrom.isEmpty()) departures[parentFolder(appendPath(step.m_folder, op->m_renameFrom))] = true;
      if (!rollbackNameOf(op->m_type, op->m_flags, op->m_target).isEmpty())
        departures[parentFolder(transOperKind(op->m_type).itemPath(*op, step))] = true;
    }
  }
}

// The rollback copies are durable before the items they replace disappear from their folders, and an
// item renamed is durable in its new folder before it leaves the old one. A folder that renamed items
// only entered comes first of all: where the journal lies in the folder itself, the rollback folder's
// parent is the folder a renamed item left (a move into the history), and flushing it before the
// history folder would let a power cut lose the item from both. (Flushing a folder that nothing left
// can lose nothing.)
void collectTouchedFolders(const list<CTransOper>& operations, const STransStep& step, int32_t place,
                           bool withRollbackFolder, STouchedFolders& touched) {
  map<TString, bool> departures;
  collectDepartures(operations, step, departures);
  const TString rollbackFolder = rollbackFolderPath(step.m_folder, place);
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type != oper_rename) continue;
      const TString into = parentFolder(transOperKind(op->m_type).itemPath(*op, step));
      if (touched.m_seen.contains(into) || departures.contains(into) ||
          (withRollbackFolder && (into == rollbackFolder || into == parentFolder(rollbackFolder))))
        continue;
      touched.note(into);
      touched.m_renamedInto.add(into);
    }
  }
  if (withRollbackFolder) {
    touched.note(rollbackFolder);
    touched.note(parentFolder(rollbackFolder));
    touched.m_rollbackFolders.add(rollbackFolder);
    touched.m_rollbackFolders.add(parentFolder(rollbackFolder));
  }
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type == oper_check_node) continue;
      const TString into = parentFolder(transOperKind(op->m_type).itemPath(*op, step));
      touched.note(into);
      touched.m_itemFolder[into] = true;
      if (!op->m_renameFrom.isEmpty()) touched.note(parentFolder(appendPath(step.m_folder, op->m_renameFrom)));
    }
  }
  map<TString, bool> grouped;
  for (const TString& path : touched.m_renamedInto) grouped[path] = true;
  for (const TString& path : touched.m_rollbackFolders) grouped[path] = true;
  for (const TString& path : touched.m_order) {
    if (grouped.contains(path)) continue;
    grouped[path] = true;
    if (touched.m_itemFolder.contains(path)) touched.m_itemFolders.add(path);
    else touched.m_leftFolders.add(path);
  }
}

// On a local disk the folders are flushed together in their groups, each flush waiting for the device
// on a thread of its own; one by one, in the order above, when a folder is both left and entered (the
// groups would not keep that order).
bool flushableTogether(const list<CTransOper>& operations, const STransStep& step, const STouchedFolders& touched) {
  if (!(step.m_storage->capabilities() & fs_localdisk) || touched.m_order.count() <= 1) return false;
  for (const CTransOper& top : operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type != oper_check_node && !op->m_renameFrom.isEmpty() &&
          touched.m_itemFolder.contains(parentFolder(appendPath(step.m_folder, op->m_renameFrom))))
        return false;
    }
  }
  return true;
}

// A folder the interrupted work never made (a rollback of an upload into a new folder) holds no entry
// to make durable: its failed flush is no failure. Answers whether the folder is certainly missing.
bool certainlyMissing(CBaseFileSystem* storage, const TString& folder) {
  SNode node;
  bool exists = true;
  EErrorCode statStatus;
  storage->statNode(folder, node, exists, statStatus);
  return statStatus.isSuccess() && !exists;
}

// Flushes the folders one by one, in their order. False when a failure stands.
template <class TFolders>
bool flushEach(CBaseFileSystem* storage, const TFolders& folders, EErrorCode& status) {
  for (const TString& path : folders) {
    flushEntries(storage, path, status);
    if (status.isFailure() && !certainlyMissing(storage, path)) return false;
  }
  return true;
}

// Flushes a group of folders together. False when a failure stands.
bool flushGroup(CBaseFileSystem* storage, const array<TString>& group, EErrorCode& status) {
  if (group.isEmpty()) return true;
  array<EErrorCode> each;
  flushTogether(storage, group, true, status, &each);
  if (status.isSuccess()) return true;
  for (uint64_t at = 0; at < group.count(); ++at) {
    if (each[at].isSuccess() || certainlyMissing(storage, group[at])) continue;
    status = each[at];
    status.addPrefix("cannot execute transaction, ");
    return false;
  }
  return true;
}

}  // namespace

// Through a commit group of the storage (a backup's) the flush is shared with the transactions of
// other workers that wait for one at the same moment; it is done before the call returns in every case.
void flushEntries(CBaseFileSystem* storage, const TString& folder, EErrorCode& status) {
  array<TString> one;
  one.add(folder);
  flushBeforeNextStep(storage, one, true, status);
  if (status.isFailure()) status.addPrefix("cannot execute transaction, ");
}

// ---- walks -----------------------------------------------------------------------------------------------

STransStep CTransactionJournal::walkStep(const SRunContext& run, const TString& folder,
                                         const TString& otherFolder) const {
  STransStep step;
  step.m_folder = folder;
  step.m_otherFolder = otherFolder;
  step.m_journalPlace = m_journalPlace;
  step.m_plainNodes = m_plainNodes;
  step.m_feedback = run.m_feedback;
  step.m_source = run.m_local;
  step.m_storage = run.m_storage;
  step.m_calculator = run.m_hashEngine;
  step.m_time = run.m_time;
  return step;
}

void CTransactionJournal::runWalk(ETransOperPhase phase, bool reverse, const STransStep& step,
                                  ITransOperExecutor* executor, EErrorCode& status) {
  COperationFeedback& fb = feedbackOr(step.m_feedback);
  auto collectRest = [&]() {
    if (!executor) return;
    EErrorCode scratch;
    executor->collectOperations(true, scratch);
    status.add(scratch);
  };
  status.clear();
  auto* node = reverse ? m_operations.tail() : m_operations.head();
  while (node) {
    auto* next = reverse ? node->m_pPrev : node->m_pNext;
    CTransOper* op = &node->m_element;
    const bool last = next == nullptr;
    // A look-up left nothing on the storage to undo or finish.
    if (phase != phase_execute && op->m_type == oper_check_node && !op->m_child) {
      node = next;
      continue;
    }
    // A step that must wait for the steps before it is never handed out: it runs here once they are done.
    const bool waits = phase == phase_execute && op->m_waitForPrevious;
    if (executor && !last && !waits && executor->dispatchOperation(phase, op, step)) {
      node = next;
      continue;
    }
    if (executor && waits) {
      executor->collectOperations(true, status);
      if (status.isFailure()) return;
    }
    if (fb.checkStop(status)) {
      collectRest();
      return;
    }
    runTransOperPhase(phase, *op, step, status);
    if (status.isFailure()) {
      collectRest();
      return;
    }
    if (executor) {
      executor->collectOperations(false, status);
      if (status.isFailure()) {
        collectRest();
        return;
      }
    }
    node = next;
  }
  if (executor) {
    executor->collectOperations(true, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// ---- the steps of a transaction, in their order ------------------------------------------------------

void CTransactionJournal::clearLeftovers(const SRunContext& run, const TString& folder, uint32_t mode,
                                         EErrorCode& status) {
  // A folder its caller just made holds no earlier transaction's files.
  if (m_firstInMadeFolder) {
    status.clear();
    return;
  }
  CBaseFileSystem* storage = run.m_storage;
  // Removing the leftovers of an unfinished transaction would destroy the only copies of what it
  // overwrote; its journal must be recovered first.
  bool found = false;
  findUnfinished(storage, folder, found, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  if (found) {
    status.setFailuref("cannot execute transaction, unfinished transaction in %s", folder.c_str());
    return;
  }
  storage->deleteNode(rollbackFolderPath(folder, m_journalPlace), false, status);
  if (status.isFailure()) return;
  if (storage->capabilities() & fs_nofilerename) {
    const TString marker = rollforwardJournalPath(folder, m_journalPlace);
    storage->deleteFile(marker, false, status);
    if (status.isSuccess() && (mode & verify_nodesfiles)) verifyDelete(marker, run.m_feedback, storage, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CTransactionJournal::writeJournal(const STransStep& step, const uint32_t* verifyMode, const TString& alsoFlush,
                                       EErrorCode& status) {
  const TString& folder = step.m_folder;
  CBaseFileSystem* storage = step.m_storage;
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  const TString journal = journalPath(folder, m_journalPlace);
  // Where files are renamed the journal appears whole or not at all with its rename; elsewhere it is
  // written in place and counts only once its atom marker exists.
  const TString target = noRename ? journal : journal + kJournalWriteSuffix;
  if (m_journalPlace == 0) {
    bool existed = false;
    storage->createFolder(appendPath(folder, kHistoryFolderName), existed, status);
    if (status.isFailure()) {
      if (!markVanishedFolder(storage, folder, status)) status.addPrefix("cannot execute transaction, ");
      return;
    }
    // The journal is only as durable as the folder that holds it.
    if (!existed) {
      flushEntries(storage, folder, status);
      if (status.isFailure()) return;
    }
  }
  writeJournalFile(step, verifyMode, target, status);
  if (status.isFailure()) return;
  if (noRename) createEmptyFile(storage, journalAtomPath(folder, m_journalPlace), step.m_feedback, status);
  else storage->renameNode(target, journal, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  // No operation may change the storage before the journal that can undo it is durable, and reachable:
  // `alsoFlush` is the folder above a folder whose making is not durable yet (flushed in the same wait).
  array<TString> folders;
  folders.add(parentFolder(journal));
  if (!alsoFlush.isEmpty()) folders.add(alsoFlush);
  flushBeforeNextStep(storage, folders, true, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  status.clear();
}

void CTransactionJournal::makeChangesDurable(const STransStep& step, const STransFlushes& flushes,
                                             bool withRollbackFolder, EErrorCode& status) {
  // What the operations changed is durable before anything marks the transaction as done: the files
  // they wrote first, then the folders that name them.
  if (!flushes.m_files.isEmpty()) {
    flushTogether(step.m_storage, flushes.m_files, false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot execute transaction, ");
      return;
    }
  }
  flushTouchedFolders(step, withRollbackFolder, status);
}

void CTransactionJournal::flushTouchedFolders(const STransStep& step, bool withRollbackFolder, EErrorCode& status) {
  CBaseFileSystem* storage = step.m_storage;
  STouchedFolders touched;
  collectTouchedFolders(m_operations, step, m_journalPlace, withRollbackFolder, touched);
  if (flushableTogether(m_operations, step, touched)) {
    // The rollback folder's group is flushed in its order, the folder before its parent: the items it
    // keeps may have left the parent (a record of the history folder), and a cut that kept their
    // leaving but not their arrival would lose them.
    if (!flushEach(storage, touched.m_renamedInto, status)) return;
    if (!flushEach(storage, touched.m_rollbackFolders, status)) return;
    for (const array<TString>* group : {&touched.m_itemFolders, &touched.m_leftFolders}) {
      if (!flushGroup(storage, *group, status)) return;
    }
    status.clear();
    return;
  }
  if (!flushEach(storage, touched.m_order, status)) return;
  status.clear();
}

void CTransactionJournal::runDeferredDeletions(const STransStep& step, ITransOperExecutor* executor,
                                               bool& rolledForward, EErrorCode& status) {
  status.clear();
  if (!hasDeferredDeletions(m_operations)) return;
  CBaseFileSystem* storage = step.m_storage;
  // The deletions destroy what a roll-back would need: the roll-forward marker is durable before the
  // first of them, so that a cut from here on finishes the transaction instead of undoing it.
  createEmptyFile(storage, rollforwardJournalPath(step.m_folder, m_journalPlace), step.m_feedback, status);
  if (status.isFailure()) {
    status.addPrefix("cannot execute transaction, ");
    return;
  }
  flushEntries(storage, parentFolder(journalPath(step.m_folder, m_journalPlace)), status);
  if (status.isFailure()) return;
  rolledForward = true;
  STransStep deleteStep = step;
  deleteStep.m_source = storage;
  runWalk(phase_delete, true, deleteStep, executor, status);
  if (status.isFailure()) return;
  // The deletions are durable before the journal that would finish them again goes.
  flushTouchedFolders(step, false, status);
}

void CTransactionJournal::removeJournal(const STransStep& step, const uint32_t* verifyMode, bool journalAsNode,
                                        bool withRollforwardMarker, EErrorCode& status) {
  const TString& folder = step.m_folder;
  COperationFeedback* feedback = step.m_feedback;
  CBaseFileSystem* storage = step.m_storage;
  // Where files cannot be renamed the atom marker is what marks the transaction unfinished: it goes
  // first, and a journal left behind it is only a file the next write overwrites.
  if (storage->capabilities() & fs_nofilerename) {
    deleteChecked(journalAtomPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
    if (status.isFailure()) return;
  }
  deleteChecked(journalPath(folder, m_journalPlace), journalAsNode, verifyMode, feedback, storage, status);
  if (status.isFailure()) return;
  if (withRollforwardMarker) {
    deleteChecked(rollforwardJournalPath(folder, m_journalPlace), false, verifyMode, feedback, storage, status);
    if (status.isFailure()) return;
  }
  // A journal that came back after a power cut would undo a finished transaction, or recover one again.
  flushEntries(storage, parentFolder(journalPath(folder, m_journalPlace)), status);
}

array<TString> CTransactionJournal::heldItems(const STransStep& step) const {
  array<TString> items;
  for (const CTransOper& top : m_operations) {
    for (const CTransOper* op = &top; op; op = op->m_child) {
      if (op->m_type == oper_check_node) continue;
      items.add(transOperKind(op->m_type).itemPath(*op, step));
      if (!op->m_renameFrom.isEmpty()) items.add(appendPath(step.m_folder, op->m_renameFrom));
    }
  }
  return items;
}

bool CTransactionJournal::holdCommit(const STransStep& step, const STransFlushes& flushes, bool rollbackFolderMade,
                                     EErrorCode& status) {
  STouchedFolders touched;
  collectTouchedFolders(m_operations, step, m_journalPlace, rollbackFolderMade, touched);
  SHeldCommit held;
  CBaseFileSystem* storage = step.m_storage;
  const TString journal = journalPath(step.m_folder, m_journalPlace);
  held.m_key = journal;
  held.m_files = flushes.m_files;
  for (const TString& folder : touched.m_order) held.m_folders.add(folder);
  held.m_items = heldItems(step);
  // A new folder's own transactions may join the group (its journal is rolled back before this one).
  for (const CTransOper& top : m_operations) {
    if (top.m_type != oper_upload || top.m_nodeType != node_folder) continue;
    SHeldCommit::SMade made;
    made.m_folder = transOperKind(top.m_type).itemPath(top, step);
    for (const CTransOper* op = top.m_child; op; op = op->m_child)
      if (op->m_type != oper_check_node) made.m_with.add(transOperKind(op->m_type).itemPath(*op, step));
    held.m_made.push_back(std::move(made));
  }
  // The restore's own end of the folder may have removed the journal already (after the group
  // recorded what it names): a missing journal is no failure.
  held.m_commit = [storage, journal](array<TString>& changed, EErrorCode& status) {
    storage->deleteFile(journal, false, status);
    if (status.isFailure()) {
      status.addPrefix("cannot execute transaction, ");
      return;
    }
    changed.add(parentFolder(journal));
  };
  if (rollbackFolderMade) {
    const TString rollbackFolder = rollbackFolderPath(step.m_folder, m_journalPlace);
    // The folder keeps the time the restore may have given it meanwhile.
    held.m_cleanup = [storage, rollbackFolder](array<TString>& changed, EErrorCode& status) {
      const TString parent = parentFolder(rollbackFolder);
      SAttributes times;
      EErrorCode looked;
      storage->getAttr(parent, times, looked);
      storage->deleteNode(rollbackFolder, false, status);
      if (status.isFailure()) {
        status.addPrefix("cannot execute transaction, ");
        return;
      }
      if (looked.isSuccess()) {
        SAttributes mtime;
        mtime.attributes[TString("attr_mtime")] = times.attributes.valueForKey(TString("attr_mtime"));
        if (!mtime.attributes.valueForKey(TString("attr_mtime")).isEmpty()) storage->setAttr(parent, mtime, status);
        if (status.isFailure()) return;
      }
      changed.add(parent);
    };
  }
  return CFlushGroup::holdCommit(storage, std::move(held), status);
}

void CTransactionJournal::commitJournal(const STransStep& step, const uint32_t* verifyMode, bool rolledForward,
                                        bool rollbackFolderMade, EErrorCode& status) {
  removeJournal(step, verifyMode, false, rolledForward, status);
  if (status.isFailure() || !rollbackFolderMade) return;
  // Only now may the copies go: a rollback folder that came back after a power cut would hold copies of a
  // finished transaction.
  CBaseFileSystem* storage = step.m_storage;
  const TString rollbackFolder = rollbackFolderPath(step.m_folder, m_journalPlace);
  storage->deleteNode(rollbackFolder, true, status);
  if (status.isFailure()) return;
  flushEntries(storage, parentFolder(rollbackFolder), status);
}

void CTransactionJournal::deleteChecked(const TString& path, bool node, const uint32_t* verifyMode,
                                        COperationFeedback* feedback, CBaseFileSystem* storage, EErrorCode& status) {
  if (node) storage->deleteNode(path, true, status);
  else storage->deleteFile(path, true, status);
  if (status.isFailure()) return;
  if (verifyMode && (*verifyMode & verify_nodesfiles)) verifyDelete(path, feedback, storage, status);
}

// ---- execute -------------------------------------------------------------------------------------------

void CTransactionJournal::execute(const SRunContext& run, const TString& folder, const TString& otherFolder,
                                  const uint32_t* verifyMode, CTransactionStat* statistics, bool estimateOnly,
                                  EErrorCode& status) {
  CBaseFileSystem* storage = run.m_storage;
  const uint32_t mode = verifyMode ? *verifyMode : 0;
  if (m_state != transaction_collect) {
    status.setFailuref("execute transaction error wrong state (%s)", transactionStateName(m_state));
    return;
  }
  const bool noRename = (storage->capabilities() & fs_nofilerename) != 0;
  // A group of the storage may hold the commit back (holdCommit). What it holds of this journal, or of
  // the items this transaction changes, is committed first (heldItems); everything it holds when this
  // transaction commits by itself: no commit may become durable before one it could depend on.
  const bool grouped = !estimateOnly && CFlushGroup::holdsCommits(storage);
  const bool held = grouped && !noRename && !(mode & verify_nodesfiles);
  // In a folder whose making the group still holds, the folder's entry is not durable yet: it is
  // flushed before the journal, which must be reachable before anything it undoes changes.
  bool madeHeld = false;
  if (grouped) {
    CFlushGroup::settleIn(storage, journalPath(folder, m_journalPlace), folder,
                          heldItems(walkStep(run, folder, otherFolder)), !held, madeHeld, status);
    if (status.isFailure()) return;
  }
  if (!estimateOnly) {
    clearLeftovers(run, folder, mode, status);
    if (status.isFailure()) return;
  }
  m_state = transaction_execute;
  if (m_operations.isEmpty()) {
    status.clear();
    return;
  }
  if (!estimateOnly && !claimAllRollbackNames(m_operations, status)) return;
  // The flushes of a commit group wait briefly for the transactions at work, not for idle workers.
  std::optional<CFlushGroupMember> member;
  if (!estimateOnly) member.emplace(storage);
  CTyCriticalSection rollbackFolderLock;
  bool rollbackFolderMade = false;
  STransStep step = walkStep(run, folder, otherFolder);
  step.m_rollbackFolderMade = &rollbackFolderMade;
  step.m_rollbackFolderLock = &rollbackFolderLock;
  // On a local disk the uploads leave their files' flushes to one flush of them all (step 4): each
  // file's write-back starts as it is closed, so the flushes then find their data mostly written already.
  STransFlushes flushes;
  if (!estimateOnly && (held || (storage->capabilities() & fs_localdisk))) step.m_flushes = &flushes;
  if (!estimateOnly) {
    writeJournal(step, verifyMode, madeHeld ? parentFolder(folder) : TString(), status);
    if (status.isFailure()) return;
  }
  STransStep executeStep = step;
  executeStep.m_statistics = statistics;
  executeStep.m_estimateOnly = estimateOnly;
  runWalk(phase_execute, false, executeStep, run.m_executor, status);
  if (status.isFailure()) return;
  if (estimateOnly) {
    status.clear();
    return;
  }
  if (mode & verify_filesbody) {
    runWalk(phase_verify, false, step, run.m_executor, status);
    if (status.isFailure()) return;
  }
  if (held && holdCommit(step, flushes, rollbackFolderMade, status)) {
    if (status.isFailure()) return;
    m_state = transaction_commit;
    return;
  }
  makeChangesDurable(step, flushes, rollbackFolderMade, status);
  if (status.isFailure()) return;
  bool rolledForward = false;
  if (noRename) {
    runDeferredDeletions(step, run.m_executor, rolledForward, status);
    if (status.isFailure()) return;
  }
  commitJournal(step, verifyMode, rolledForward, rollbackFolderMade, status);
  if (status.isFailure()) return;
  m_state = transaction_commit;
  status.clear();
}
