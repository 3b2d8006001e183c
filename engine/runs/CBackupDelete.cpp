/*
 * Removes chosen generations from a backup storage, alone or as the first half of a combined
 * delete and backup run. deleteBackup brackets the walk over the storage with two commits of the
 * description: beginDeletion records which generations are going, and finishDeletion clears that
 * record once the walk is through. A run interrupted in between leaves the record behind, and the
 * next deletion must finish that same list before another can start. deleteAndBackupFolder first
 * completes such a leftover deletion, then lets the retention rules pick generations, deletes them
 * and backs up. When estimating, the deletion is worked out on the description in memory and
 * neither commit is made.
 */
#include <algorithm>

#include "engine/runs/CBackup.h"
#include "engine/format/storageformat.h"
#include "engine/txn/CNullListener.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/records/continuefile.h"
#include "engine/runs/retention.h"
#include "engine/runs/runpreparation.h"
#include "engine/format/storageflags.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/records/generationview.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/flushgroup.h"
#include "filesystem/nodeoperations.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"

namespace {

// Used for the description's own transactions whatever the run asks for; m_option.m_verifyMode is
// adjusted separately in deleteBackup and does not reach them.
constexpr uint32_t kComputerVerifyMode = verify_nodesfiles | verify_filesbody | verify_reupload;

// Each number is followed by a blank, so 3 and 5 give "3 5 " and an empty list gives an empty
// text.
TString generationsText(const array<int64_t>& generations) {
  TString text;
  for (const int64_t generation : generations) text += TString("%lli ", static_cast<long long>(generation));
  return text;
}

// Order counts: 3 5 and 5 3 are different lists. Whoever finishes a pending deletion must
// therefore pass the generations in the order the description holds them.
bool sameGenerations(const array<int64_t>& a, const array<int64_t>& b) {
  if (a.count() != b.count()) return false;
  for (uint64_t i = 0; i < a.count(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// A leftover name of ".computer": relative, one or more components, none of them empty, "." or "..".
bool isSafeLeftoverName(const TString& name) {
  if (name.isEmpty() || name[0] == '/') return false;
  int32_t start = 0;
  // The bound includes the length itself so that a trailing slash is noticed: for "a/" the first
  // round checks "a" and sets start to 2, and the second checks the empty component after the
  // slash. A name without a further slash leaves through the break.
  while (start <= name.length()) {
    int32_t slash = name.find('/', start);
    const int32_t end = slash < 0 ? name.length() : slash;
    if (!isSafeItemName(name.mid(start, end - start))) return false;
    if (slash < 0) break;
    start = slash + 1;
  }
  return true;
}

void reportGenerations(COperationFeedback& feedback, const CBackupDestination& destination) {
  feedback.backupInfoProvided(true, destination.m_generationTimes, destination.m_generationList, TString(),
                              destination.m_storageSize, destination.m_lastBackupTime);
}

// Writes the description in a transaction of ".computer" (plain journal, every verification), with
// the leftover items of ".computer" that `leftovers` names deleted in the same transaction.
void commitDescription(const SRunContext& run, CBackupDestination& destination, const TString& computerFolder,
                       const TPathMap* leftovers, EErrorCode& status) {
  CBaseFileSystem* storage = run.m_storage;
  CNullListener listener;
  CTransactionJournal journal(0, true, 0);
  // The deletes and the write are only gathered here, and a failure on the way returns before
  // execute runs. Without leftovers, as when a deletion begins, the description is the only item.
  if (leftovers) {
    for (const auto& entry : *leftovers) {
      const TString& name = entry.m_value;
      // The names come out of the stored description, so each is checked before it is joined to
      // the folder path. A refused one is logged and passed over, and the rest of the commit goes
      // on.
      if (!isSafeLeftoverName(name)) {
        feedbackOr(run.m_feedback).messagef(kLevelAlways, "invalid stored name %s", name.c_str());
        continue;
      }
      SNode node;
      bool exists = false;
      storage->statNode(appendPath(computerFolder, name), node, exists, status);
      if (status.isFailure()) return;
      // An item that is already gone needs no delete entry; addDelete is given the node that
      // statNode has just found.
      if (!exists) continue;
      journal.addDelete(nullptr, name, node, storage, &listener, 0, status);
      if (status.isFailure()) return;
    }
  }
  SRecordWrite write;
  write.m_serializer = &destination;
  write.m_target = kDescriptionName;
  write.m_overwrite = true;
  journal.addSerialize(write, nullptr, storage, &listener, 0, status);
  if (status.isFailure()) return;
  uint32_t verifyMode = kComputerVerifyMode;
  journal.execute(run, computerFolder, computerFolder, &verifyMode, nullptr, false, status);
}

// The generations a deletion removes: those of an unfinished deletion (which must be the same), or
// the asked ones taken out of the description, which then opens a node prefix and, unless estimating,
// is committed with the deletion pending.
void beginDeletion(CBackup& engine, const SRunContext& computerRun, CBackupDestination& destination,
                   const TString& computerFolder, EErrorCode& status) {
  CBackupOption& options = engine.m_option;
  COperationFeedback& fb = feedbackOr(computerRun.m_feedback);
  bool prefixOpened = false;
  engine.m_bnodesPrefixOpen = false;
  // A non-empty list means an earlier run committed its beginning but not its end. Its generations
  // have already left m_generationList, so nothing is taken out again and no new commit is needed;
  // the run goes on under the stored m_deleteRun.
  if (destination.m_deletingGenerations.count() > 0) {
    if (!sameGenerations(destination.m_deletingGenerations, options.m_deleteOption.m_generations)) {
      status.setFailuref("Deletion of generations %s for backup storage %s was not finished",
                         generationsText(destination.m_deletingGenerations).c_str(),
                         redactUrl(options.m_storageLocation).c_str());
      return;
    }
    options.m_deleteOption.m_runValue = destination.m_deleteRun;
    reportGenerations(fb, destination);
  } else {
    destination.m_deletingGenerations.copy(options.m_deleteOption.m_generations);
    // One entry is removed per requested generation, and the break leaves the loop before the
    // shifted index is used again. With 5 7 9 stored and 7 requested, 5 9 remain. A generation
    // that is not listed changes nothing here but stays in m_deletingGenerations.
    for (const int64_t generation : destination.m_deletingGenerations) {
      for (uint64_t i = 0; i < destination.m_generationList.count(); ++i) {
        if (destination.m_generationList[i] != generation) continue;
        destination.m_generationList.removeAt(i);
        // Times belong to generations by index, so both lists must lose the same position. The
        // time list may be the shorter one, hence the bound.
        if (i < destination.m_generationTimes.count()) destination.m_generationTimes.removeAt(i);
        break;
      }
    }
    // Checked before the commit, so a refusal leaves the stored description as it was; only the
    // caller's copy in memory has changed, and that is dropped when deleteBackup returns.
    if (destination.m_generationList.count() == 0) {
      status.setFailure("cannot delete backup if no generation is left after the delete");
      return;
    }
    // The run value and the node prefix are settled before the commit so that the stored
    // description carries them together with the pending generations. A later run that finds the
    // deletion unfinished reads the run value back from there.
    options.m_deleteOption.m_runValue = destination.beginDeleteRun();
    engine.openNodesPrefix(destination, prefixOpened, status);
    if (status.isFailure()) return;
    if (!options.m_bestimate) {
      commitDescription(computerRun, destination, computerFolder, nullptr, status);
      if (status.isFailure()) return;
      reportGenerations(fb, destination);
    }
  }
  status.clear();
}

// The end of a deletion: the description loses the deleted generations and the pending deletes (which
// the commit carries out), takes the run's counters and is committed.
void finishDeletion(CBackup& engine, const SRunContext& computerRun, CBackupDestination& destination,
                    const TString& computerFolder, EErrorCode& status) {
  CStatistic* statistic = engine.m_pStatistic;
  TPathMap leftovers;
  // The names are copied before the list is emptied: the description must be written without them,
  // while the same transaction still needs them to delete the items.
  leftovers.copy(destination.m_pendingDeletes);
  destination.m_pendingDeletes.removeAll();
  destination.finishDeleteRun();
  engine.m_option.m_deleteOption.m_runValue = destination.m_deleteRun;
  // The run's counters are added to the stored totals, not put in their place. They are taken
  // through CStatistic::read, and without a statistic object the totals stay as they are.
  if (statistic) {
    destination.m_storageSize += CStatistic::read(statistic->m_size);
    destination.m_storageInfo.m_runTotal1 += CStatistic::read(statistic->m_fileCount);
    destination.m_storageInfo.m_runTotal2 += CStatistic::read(statistic->m_folderCount);
    destination.m_storageInfo.m_runTotal3 += CStatistic::read(statistic->m_nodeFileCount);
  }
  // Emptying this list is what marks the deletion as finished. It takes effect in the storage only
  // with the commit below; if that fails, the stored description still names the generations and
  // the next run has to complete them.
  destination.m_deletingGenerations.removeAll();
  commitDescription(computerRun, destination, computerFolder, &leftovers, status);
}

}  // namespace

void CBackup::backupAfterDeletion(EErrorCode& status) { backupFolder(status); }

// The work sits in a lambda so that each early return ends its guards and then reaches the one
// failure message at the end. The order inside matters: load the description, check the owner,
// commit the beginning, walk the storage, commit the end.
void CBackup::deleteBackup(EErrorCode& status) {
  status.clear();
  CReentrantScope reentrant(m_guard, status);
  if (!reentrant.owns()) return;
  COperationFeedback* feedback = m_pFeedback;
  COperationFeedback& fb = feedbackOr(feedback);
  CCalculate* calc = calculator();
  CCalculateThreadsGuard hashGuard(nullptr, startOwnHashWorkers(calc));
  const bool estimate = m_option.m_bestimate;
  const char* prefix = estimate ? "can not estimate delete backup, " : "can not delete backup, ";
  SContinueScope scope;
  // A null m_continue stands for a run without a continue file; the steps below that delete or
  // read that file test it first.
  if (!runContinueScope(scope)) scope.m_continue = nullptr;
  // Declared outside the lambda, so it outlives the description, the commit group and the storage
  // guard created inside.
  CDeleteNodeGuard continueGuard(&m_localFileSystem, &status);

  [&] {
    initHistoryFileSystem(estimate, status);
    if (status.isFailure()) {
      status.addPrefix(prefix);
      return;
    }
    CFileSystemGuard storageGuard(m_pStorageFileSystem);
    CBaseFileSystem* storage = m_pStorageFileSystem;
    fb.messagef(kLevelDetail, "version: %s", kEngineVersion);
    CComputer* computer = CComputer::instance(&m_localFileSystem, calc, feedback, status);
    if (!computer) {
      status.addPrefix(prefix);
      return;
    }
    fb.messagef(kLevelAlways, "delete backup with generations %s",
                generationsText(m_option.m_deleteOption.m_generations).c_str());

    const TString computerFolder = computerFolderPath(m_option.m_storageLocation);
    const TString location = descriptionPath(computerFolder);
    // The description's transactions run on this thread.
    SRunContext computerRun;
    computerRun.m_local = &m_localFileSystem;
    computerRun.m_storage = storage;
    computerRun.m_feedback = feedback;
    computerRun.m_hashEngine = calc;
    computerRun.m_time = m_pTime;
    CBackupDestination destination(storage, calc, feedback, location);
    verifyModeForFileSystem(storage, feedback, m_option.m_verifyMode);
    loadRunDescription(*this, destination, computerFolder, location, prefix, false, status);
    if (status.isFailure()) return;
    // The owner is compared byte for byte: identifiers may hold zero bytes.
    if (!destination.m_computerId.equalBytes(computer->m_identifier)) {
      TString id;
      // A failed encoding must not replace the ownership error that is about to be reported, so it
      // gets a status of its own.
      EErrorCode ignored;
      base64EncodeLine(destination.m_computerId.data(), static_cast<uint32_t>(destination.m_computerId.length()), id,
                       ignored);
      status.setFailuref("this backup is not from this computer. Backup created from %s (%s)",
                         destination.m_computerName.c_str(), id.c_str());
      return;
    }

    beginDeletion(*this, computerRun, destination, computerFolder, status);
    if (status.isFailure()) return;

    m_option.m_deleteOption.m_bfullScan = false;
    // A requested full scan drops the continue file before continueFromFile can look at it, so the
    // run does not pick up the progress of an earlier one.
    if (m_option.m_deleteOption.m_bfullScanRequested) {
      if (scope.m_continue) {
        deleteContinueFile(scope, operationDelete, status);
        if (status.isFailure()) return;
      }
      m_option.m_deleteOption.m_bfullScan = true;
      fb.messagef(kLevelDetail, "scan mode: %s", "full scan");
    } else {
      fb.messagef(kLevelDetail, "scan mode: %s", "incremental scan");
    }
    // Copied after beginDeletion, so the walk is given the generations that remain, without those
    // being deleted. This holds for an estimate too, since the list in memory was shortened either
    // way.
    m_option.m_generations.copy(destination.m_generationList);

    // Closed as the run ends, once the workers (its members) are done.
    CFlushGroup commits;
    openStorageCommitGroup(*this, commits);
    bool resume = false;
    bool finished = false;
    if (scope.m_continue) {
      continueFromFile(scope, destination.m_backupTicket, operationDelete, resume, finished, continueGuard, status);
      if (status.isFailure()) return;
    }
    if (resume) {
      logMessage(kTraceDetail, "can continue size %lli %lli", static_cast<long long>(m_pStatistic ? m_pStatistic->m_size : 0),
                 static_cast<long long>(m_pStatistic ? m_pStatistic->m_process : 0));
      resumeRunWalk(*this, finished, prefix, status);
      if (status.isFailure() || finished) return;
    } else {
      // A fresh run starts at the root of the storage, with an empty relative path, and the
      // threads start only if that first step succeeded.
      copyFolder(TString(), m_option.m_storageLocation, TString(), TString(kNodeRecordName), -1, folder_shouldexist,
                 status);
      if (status.isSuccess()) startThreads(status, feedback, operationDelete);
      if (status.isFailure()) {
        status.addPrefix(prefix);
        return;
      }
    }
    finishRunWalk(*this, {scope, destination.m_backupTicket, operationDelete, continueGuard}, true, prefix, status);
    if (status.isFailure()) return;
    bool removed = false;
    // The prefix is closed on the description in memory, so this has to come before finishDeletion
    // writes it.
    closeNodesPrefix(destination, removed, status);
    if (status.isFailure()) return;
    // An estimate stops short of finishDeletion, so the stored description keeps its generations,
    // totals and pending deletes.
    if (estimate) {
      status.clear();
      return;
    }
    finishDeletion(*this, computerRun, destination, computerFolder, status);
    if (status.isFailure()) return;
    reportGenerations(fb, destination);
    status.clear();
  }();

  if (status.isFailure()) fb.messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
}

// Takes no m_guard of its own; deleteBackup takes it for each of its calls. The file system is set
// up here first because the passes below read the description directly.
void CBackup::deleteAndBackupFolder(EErrorCode& status) {
  COperationFeedback* feedback = m_pFeedback;
  COperationFeedback& fb = feedbackOr(feedback);
  const bool estimate = m_option.m_bestimate;
  const char* context = estimate ? "cannot estimate, delete and back up folder, " : "can not delete and backup up folder, ";
  initHistoryFileSystem(estimate, status);
  // Nothing is deleted for a backup that cannot run.
  if (status.isSuccess()) requireSources(status);
  if (status.isFailure()) {
    status.addPrefix(context);
    return;
  }
  array<int64_t> deleteList;
  // A pass repeats after it finished an unfinished deletion; a deletion that keeps being reported
  // unfinished must not hold the backup in a loop.
  constexpr int kMaxPasses = 3;
  bool repeat = false;
  // Pass 0 only looks. If it finds an unfinished deletion, pass 1 completes it and looks again,
  // and pass 2 may do so once more; if the description still names pending generations, pass 3
  // gives up with an error. That makes two deletions at most in this loop.
  for (int pass = 0;; ++pass) {
    if (repeat) {
      if (pass >= kMaxPasses) {
        status.setFailuref("%sunfinished deletion could not be completed", context);
        return;
      }
      // The leftover deletion is carried out for real even when the caller wants an estimate: an
      // estimated one would leave the pending list in the storage, and the next look would find it
      // again. The option is restored before the status is tested, so a failure does not leave it
      // changed.
      const bool saved = m_option.m_bestimate;
      m_option.m_bestimate = false;
      deleteBackup(status);
      m_option.m_bestimate = saved;
      if (status.isFailure()) return;
    }
    repeat = false;
    EErrorCode guardStatus;
    {
      // The guards cover only the inspection and end with this block, before the next pass calls
      // deleteBackup, which sets up its own storage guard.
      CFileSystemGuard localGuard(&m_localFileSystem, &guardStatus);
      CFileSystemGuard storageGuard(m_pStorageFileSystem);
      CBaseFileSystem* storage = m_pStorageFileSystem;
      CCalculate* calc = calculator();
      CComputer* computer = CComputer::instance(&m_localFileSystem, calc, feedback, status);
      if (!computer) {
        status.addPrefix(context);
        return;
      }
      const TString computerFolder = computerFolderPath(m_option.m_storageLocation);
      bool exists = false;
      // An estimate must not create anything, so it only looks. A missing path, or one that is not
      // a folder, counts as no storage and leaves nothing to delete.
      if (estimate) {
        SNode node;
        storage->statNode(computerFolder, node, exists, status);
        exists = exists && node.type == node_folder;
      } else {
        makeSureFolderExists(storage, computerFolder, status);
        exists = status.isSuccess();
      }
      if (status.isFailure()) {
        status.addPrefix(context);
        return;
      }
      // Done before the description is loaded, so that what is read is the state after the
      // rollback.
      rollbackComputerTransaction(computerFolder, calc, feedback, status);
      if (status.isFailure()) {
        status.addPrefix(context);
        return;
      }
      if (exists) {
        CBackupDestination destination(storage, calc, feedback, descriptionPath(computerFolder));
        destination.load(status);
        if (status.isFailure()) {
          status.addPrefix(context);
          return;
        }
        // A description that was not loaded or that belongs to another computer yields neither a
        // pending deletion nor a retention list, and the run goes straight on to the backup step.
        if (destination.m_bloaded && destination.m_computerId.equalBytes(computer->m_identifier)) {
          if (destination.m_deletingGenerations.count() > 0) {
            // Copied as stored, because beginDeletion accepts an unfinished deletion only when the
            // requested list matches it in content and order.
            m_option.m_deleteOption.m_generations.copy(destination.m_deletingGenerations);
            repeat = true;
          } else {
            const int64_t now = getTickFromEpoch(status);
            if (status.isFailure()) {
              status.addPrefix(context);
              return;
            }
            // Reached only when nothing is pending, so the rules judge the generation list as it
            // stands after any leftover deletion was completed.
            retentionDeleteList(m_option.m_deleteAndCopyOption, destination.m_generationList,
                                destination.m_generationTimes, now, deleteList, status);
            if (status.isFailure()) {
              status.addPrefix(context);
              return;
            }
          }
        }
      }
    }
    if (!repeat) break;
  }

  // With no generation chosen, deleteBackup is not called and no description is rewritten.
  // Otherwise it runs under the caller's own estimate setting, and a failure here keeps the backup
  // from starting.
  if (deleteList.count() > 0) {
    const SDeleteAndCopyOption& rules = m_option.m_deleteAndCopyOption;
    fb.messagef(kLevelDetail, "delete versions after months: %i", rules.m_deleteAfterMonths);
    fb.messagef(kLevelDetail, "leave one daily version after days: %i", rules.m_dailyAfterDays);
    fb.messagef(kLevelDetail, "leave one monthly version after months: %i", rules.m_monthlyAfterMonths);
    fb.messagef(kLevelDetail, "leave one minutes version after minutes: %i", rules.m_minutesAfterMinutes);
    fb.messagef(kLevelDetail, "delete versions after minutes: %i", rules.m_deleteAfterMinutes);
    for (const int64_t generation : deleteList) logMessage(kTraceDetail, "sorted delete %lli", static_cast<long long>(generation));
    m_option.m_deleteOption.m_generations.copy(deleteList);
    deleteBackup(status);
    if (status.isFailure()) return;
  }
  if (!m_option.m_deleteAndCopyOption.m_bdeleteOnly) {
    backupAfterDeletion(status);
    if (status.isFailure()) return;
  }
  status.clear();
}
