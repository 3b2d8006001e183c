/*
 * Prepares a run's storage description and ends its walk, working on the file systems, options and
 * feedback held by the engine. loadRunDescription settles or bypasses an unfinished transaction
 * before it reads anything, using committedDescriptionPath when the run may not write. A commit
 * group opened by openStorageCommitGroup collects flushes during the walk and can be handed to
 * finishRunWalk through SContinueSave. There the order is fixed: workers end, writes are flushed,
 * and only then may a continue file be saved.
 */
#include "engine/runs/runpreparation.h"

#include <cstdlib>

#include "engine/format/storageformat.h"
#include "engine/runs/CBackup.h"
#include "engine/records/continuefile.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/flushgroup.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

CCalculate* startOwnHashWorkers(CCalculate* calculator) {
  if (calculator == &g_calculate) return nullptr;
  // A failed start is dropped on purpose, and the engine is still returned so that the caller's
  // guard covers it.
  EErrorCode ignored;
  calculator->startThreads(ignored);
  return calculator;
}

void loadRunDescription(CBackup& engine, CBackupDestination& destination, const TString& computerFolder,
                        const TString& location, const char* prefix, bool readOnly, EErrorCode& status) {
  COperationFeedback* feedback = engine.m_pFeedback;
  engine.rollbackComputerTransaction(computerFolder, engine.calculator(), feedback, status, readOnly);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  if (readOnly) {
    // An unfinished transaction left as it is may hold the description in its rollback folder.
    committedDescriptionPath(engine.m_pStorageFileSystem, engine.calculator(), feedback, computerFolder,
                             destination.m_location, status);
    if (status.isFailure()) return;
  }
  // Must follow the steps above: a rollback may change the description, and the read-only branch
  // may have pointed m_location at the rollback copy.
  destination.load(status);
  if (status.isFailure()) return;
  // A description that was not found shows in this flag and not in the status, so both are tested.
  if (!destination.m_bloaded) {
    status.setFailuref("cannot load backup storage, %s", redactUrl(location).c_str());
    return;
  }
  feedbackOr(feedback).messagef(kLevelDetail, "backup destination version: %i",
                                static_cast<int>(destination.m_storageInfo.m_version));
  destination.checkPassword(location, engine.m_option, feedback, engine.m_pApplicationFeedback, status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  // The options change only after the password check, so a refused storage leaves them untouched.
  CBackupOption& options = engine.m_option;
  options.m_nodesMode = operationNodesMode(destination.m_nodesMode);
  options.m_nodeFileRecovery =
      nodeFileRecovery(destination.m_nodesMode, (engine.m_pStorageFileSystem->capabilities() & fs_localdisk) != 0);
}

void committedDescriptionPath(CBaseFileSystem* storage, CCalculate* calculator, COperationFeedback* feedback,
                              const TString& computerFolder, TString& location, EErrorCode& status) {
  CTransactionJournal journal(journalplace_historyfolder, true, 0);
  bool clean = true;
  journal.checkPrevious(computerFolder, clean, storage, feedback, status);
  // With no unfinished transaction the description at its own place is the committed one, and
  // location stays as it is.
  if (status.isFailure() || clean) return;
  SRunContext run;
  run.m_storage = storage;
  run.m_feedback = feedback;
  run.m_hashEngine = calculator;
  map<TString, TString> moved;
  journal.committedPlaces(run, computerFolder, computerFolder, moved, status);
  TString copy;
  // The lookup comes before the status test, so a place that was already found is used even if
  // reading the journal failed later.
  if (const TString* place = moved.lookup(location)) {
    copy = *place;
  } else if (status.isFailure()) {
    // Only damage to the journal itself (broken, incomplete or failing its checksum) permits the
    // guess by name; other failures, such as an unreachable storage, go back to the caller.
    if (!status.m_bBroken && !status.m_bReupload && !status.m_bChecksum) return;
    status.clear();
    const TString kept = appendPath(rollbackFolderPath(computerFolder, journalplace_historyfolder), lastPathComponent(location));
    bool found = false;
    storage->isFileExist(kept, found, status);
    // On storages without file rename, the copy counts only if its companion with kAtomSuffix
    // exists too; the copy alone may be cut short.
    if (status.isSuccess() && found && (storage->capabilities() & fs_nofilerename))
      storage->isFileExist(kept + kAtomSuffix, found, status);
    if (status.isFailure()) return;
    if (found) copy = kept;
  }
  status.clear();
  // The journal was readable but did not move the description, or no complete copy was found:
  // location keeps its value.
  if (copy.isEmpty()) return;
  feedbackOr(feedback).messagef(kLevelAlways, "backup storage description read from %s", copy.c_str());
  location = copy;
}

void resumeRunWalk(CBackup& engine, bool finished, const char* prefix, EErrorCode& status) {
  engine.continueFolder(finished, status, engine.m_pFeedback);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  if (finished) {
    feedbackOr(engine.m_pFeedback).messagef(kLevelAlways, "operation finished and read from continue file");
    status.clear();
  }
}

void finishRunWalk(CBackup& engine, const SContinueSave& save, bool mayResume, const char* prefix,
                   EErrorCode& status) {
  bool unfinished = false;
  // Workers may write until this returns, so flushing earlier would miss their last files.
  engine.finishThreads(unfinished, status);
  EErrorCode flushing;
  // Runs after a failed walk too, because the continue file saved below names folders whose data
  // must already be on disk.
  if (save.m_flushes) save.m_flushes->flush(flushing);
  if (status.isSuccess() && flushing.isSuccess()) return;
  // A flush failure alone becomes the result; after a failed walk it is merged, so the first cause
  // is kept.
  if (status.isSuccess()) status = flushing;
  else status.add(flushing);
  status.addPrefix(prefix);
  if (flushing.isFailure()) return;
  // Reached only when the walk failed and the flush succeeded. With no folders left over, or no
  // continue state in the scope, there is nothing to resume and no file is written.
  if (unfinished && mayResume && save.m_scope.m_continue) {
    EErrorCode saving;
    saveContinueFile(save.m_scope, save.m_ticket, save.m_operation, save.m_continueGuard, saving);
    status.add(saving);
  }
}

TString storageAccessWarning(CBaseFileSystem& storage, const TString& location) {
  static const char* const kModeSchemes[] = {"ssh://", "scp://", "sftp://", "smb://", "afp://", "zvf://"};
  bool givesModes = location.startsWith("/");
  for (const char* scheme : kModeSchemes) givesModes = givesModes || location.startsWith(scheme);
  if (!givesModes) return TString();
  SAttributes rights;
  EErrorCode status;
  storage.getRights(location, rights, status);
  const TString* text = status.isSuccess() ? rights.attributes.lookup(TString("attr_mode")) : nullptr;
  if (!text || text->isEmpty()) return TString();
  // The attribute is decimal text: "16877" is 040755 in octal, and the mask drops the file type
  // and leaves 0755. Its group and other bits are 055, so a warning follows, while "448" (0700)
  // gives none. Text that is not a number reads as 0 and also gives none.
  const unsigned mode = static_cast<unsigned>(strtoul(text->c_str(), nullptr, 10)) & 07777;
  if ((mode & 077) == 0) return TString();
  return TString("backup storage %s is open to other accounts (mode %04o): make it 0700 so that only its owner reads it",
                 redactUrl(location).c_str(), mode);
}

void openStorageCommitGroup(CBackup& engine, CFlushGroup& commits, bool holdCommits) {
  // The group then stays unopened.
  if (engine.m_option.m_bestimate || !engine.m_pStorageFileSystem) return;
  SFlushGroupSettings settings;
  settings.m_deferFolders = false;
  // A group of one would hold nothing back, so sizes of 0 and 1 leave the held-commit settings at
  // their defaults.
  if (holdCommits && engine.m_commitGroupSize > 1) {
    settings.m_heldCommits = engine.m_commitGroupSize;
    settings.m_heldWindow = engine.m_commitGroupWindow;
  }
  settings.m_diskPaths = dynamic_cast<CLocalFileSystem*>(engine.m_pStorageFileSystem) != nullptr;
  const TString& anchor = engine.m_option.m_storageLocation;
  // The group needs a path on the storage to work from; an empty location means the root of the
  // storage's file system.
  commits.open(engine.m_pStorageFileSystem, anchor.isEmpty() ? TString("/") : anchor, settings);
}
