/*
 * Saves, reads back and discards the state from which an interrupted operation can carry on.
 * continueFromFile loads the file into the scope's SContinue, compares it with the running ticket,
 * operation, options and selection, and on a match puts its path in the caller's guard. A later
 * saveContinueFile takes that path out of the guard again before it writes the new state. Reading,
 * saving and deleting derive the path from the operation and the job name, so a file is found
 * again only under the same pair.
 */
#include "engine/records/continuefile.h"

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/nodeoperations.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/tracelog.h"

namespace {

void say(const SContinueScope& scope, int level, const TString& text) {
  if (scope.m_feedback) scope.m_feedback->message(level, false, text);
}

// Order counts: {1, 2} and {2, 1} are different, so a reordered generation list is treated as
// changed options. Two empty arrays are equal.
bool sameNumbers(const array<int64_t>& a, const array<int64_t>& b) {
  if (a.count() != b.count()) return false;
  for (uint64_t i = 0; i < a.count(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

bool continueFileLocation(const SContinueScope& scope, int32_t operation, TString& path, EErrorCode& status) {
  path = continueFilePath(operation, scope.m_jobName);
  // The path is normalized in place, so callers go on with the normalized form. One that still has
  // a URL scheme is refused, because these files are reached through the local file system.
  if (normalizeStoragePath(path) && urlScheme(path).isEmpty()) return true;
  status.setFailuref("cannot load settings %s, path is not valid", path.c_str());
  return false;
}

void deleteContinueFile(const SContinueScope& scope, int32_t operation, EErrorCode& status) {
  TString path;
  if (!continueFileLocation(scope, operation, path, status)) return;
  scope.m_localFileSystem->deleteNode(path, false, status);
  if (status.isFailure()) {
    status.addPrefix("cannot delete continue file");
    return;
  }
  status.clear();
}

void saveContinueFile(const SContinueScope& scope, const TString& ticket, int32_t operation, CDeleteNodeGuard& guard,
                      EErrorCode& status) {
  TString path;
  if (!continueFileLocation(scope, operation, path, status)) return;
  // The file the run resumed from is no longer the run's state, whatever this save's outcome.
  const TString resumedFrom = guard.m_path;
  CBaseFileSystem* resumedOn = guard.m_pFileSystem;
  // Emptied before the write begins: with the path still set, the guard would remove that file at
  // the run's end, and it may be the very path the new state goes to.
  guard.m_path = TString();
  // Both path and file system must match, as the same path on another file system is another file.
  // When true, the rename below overwrites the old file, and deleting it afterwards would remove
  // the state just saved.
  const bool replaced = resumedFrom == path && resumedOn == scope.m_localFileSystem;
  // The folder of the settings may not exist yet on a fresh account.
  const int32_t slash = path.length() > 0 ? path.reverseFind('/') : -1;
  // Neither -1 (no folder part) nor 0 (a file directly under the root) leaves a folder to create.
  // For "/home/u/state" the slash is at 7 and the folder is "/home/u".
  if (slash > 0) {
    makeSureFolderExists(scope.m_localFileSystem, path.left(slash), status);
    if (status.isFailure()) return;
  }
  // Stored in the state so that continueFromFile can compare it with the next run's ticket.
  scope.m_continue->m_backupTicket = ticket;
  SEncryptionParams params;
  SSha256 sha;
  COperationFeedback quiet;
  // Written beside the old file, flushed and renamed over it, then its folder flushed: a run killed or
  // a power cut at any moment leaves the old state or the new one, never neither.
  const TString temporary = path + ".tmp";
  scope.m_continue->serialize(false, temporary, params, sha, scope.m_localFileSystem, scope.m_calculate, &quiet,
                              status, true, true);
  // Each step needs the success of the one before: renaming after a failed write would put an
  // incomplete file over a good one.
  if (status.isSuccess()) scope.m_localFileSystem->renameNode(temporary, path, status);
  if (status.isSuccess()) scope.m_localFileSystem->flushFolder(parentFolder(path), status);
  if (status.isFailure()) {
    // No state of this run is left to resume from: the next run starts over.
    EErrorCode scratch;
    // The cleanup reports into scratch, so the caller still sees the failure that ended the save.
    scope.m_localFileSystem->deleteNode(temporary, false, scratch);
    scope.m_localFileSystem->deleteNode(path, false, scratch);
    if (!resumedFrom.isEmpty() && !replaced) resumedOn->deleteNode(resumedFrom, false, scratch);
    return;
  }
  if (!resumedFrom.isEmpty() && !replaced) {
    // Reached when the new state went to another place than the one resumed from. A failure here
    // is returned although the new file is already in place.
    resumedOn->deleteNode(resumedFrom, false, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

// Decides the file's fate in continueFromFile: true deletes it and starts over, false keeps it and
// returns the failure. A stop is ruled out first, so interrupting the read doesn't cost the saved
// state.
bool isBrokenContinueFile(const EErrorCode& status) {
  if (status.isStopped()) return false;
  const char* text = status.m_message.c_str();
  return status.m_bChecksum || status.m_bBroken || TString(text).find("wrong serialize format") >= 0 ||
         TString(text).find("cannot compress buffer") >= 0;
}

// Checks what all operations share first, then the options of the given one, and ends at the first
// difference. The estimate flag is left out because continueFromFile judges it separately.
bool continueOptionsDiffer(const SContinue& stored, const CBackupOption& running, int32_t operation) {
  const CBackupOption& s = stored.m_option;
  if (!(s.m_storageLocation == running.m_storageLocation) || !(s.m_storageUser == running.m_storageUser) ||
      !stored.passwordMatches(running.m_storagePassword))
    return true;
  if (s.m_bsecondFlag != running.m_bsecondFlag || s.m_partSize != running.m_partSize ||
      s.m_verifyMode != running.m_verifyMode || s.m_brandomNames != running.m_brandomNames)
    return true;
  // For a verify, a different generation list alone does not prevent resuming.
  if (operation != operationVerify && !sameNumbers(s.m_generations, running.m_generations)) return true;
  if (s.m_nodesMode != running.m_nodesMode || s.m_nodeFileRecovery != running.m_nodeFileRecovery) return true;
  switch (operation) {
    case operationBackup: {
      const CCopyOption& a = s.m_copyOption;
      const CCopyOption& b = running.m_copyOption;
      return a.m_bfullScan != b.m_bfullScan || a.m_transactionId != b.m_transactionId ||
             a.m_namespaceMode != b.m_namespaceMode || a.m_bcopyLinks != b.m_bcopyLinks ||
             a.m_generation != b.m_generation || a.m_bmoveFoldersToHistory != b.m_bmoveFoldersToHistory ||
             a.m_bnoLinks != b.m_bnoLinks || a.m_bnoFolderHistory != b.m_bnoFolderHistory ||
             a.m_bmoveFilesToHistory != b.m_bmoveFilesToHistory || a.m_bnoFileHistory != b.m_bnoFileHistory ||
             a.m_bsmallFilesInZips != b.m_bsmallFilesInZips || a.m_bsmallFoldersInZips != b.m_bsmallFoldersInZips ||
             a.m_smallFilesInZips != b.m_smallFilesInZips || a.m_smallFoldersInZips != b.m_smallFoldersInZips;
    }
    case operationRestore:
      return s.m_restoreOption.m_generation != running.m_restoreOption.m_generation ||
             !(s.m_restoreOption.m_target == running.m_restoreOption.m_target);
    case operationDelete:
      return !sameNumbers(s.m_deleteOption.m_generations, running.m_deleteOption.m_generations) ||
             s.m_deleteOption.m_bfullScan != running.m_deleteOption.m_bfullScan ||
             s.m_deleteOption.m_runValue != running.m_deleteOption.m_runValue;
    case operationVerify:
      return s.m_verifyOption.m_brepair != running.m_verifyOption.m_brepair ||
             s.m_verifyOption.m_bcompleteCheck != running.m_verifyOption.m_bcompleteCheck;
    default:
      return false;
  }
}

void continueFromFile(const SContinueScope& scope, const TString& ticket, int32_t operation, bool& resume,
                      bool& finished, CDeleteNodeGuard& guard, EErrorCode& status) {
  resume = false;
  finished = false;
  TString path;
  if (!continueFileLocation(scope, operation, path, status)) return;
  SContinue& state = *scope.m_continue;
  // Cleared before the file is looked for, so that a missing file leaves an empty state rather
  // than the previous contents.
  state.reset();
  bool isFile = false;
  scope.m_localFileSystem->isFileExist(path, isFile, status);
  if (status.isFailure()) return;
  if (!isFile) {
    status.clear();
    return;
  }
  SEncryptionParams params;
  SSha256 sha;
  COperationFeedback quiet;
  state.deserialize(false, path, params, sha, scope.m_localFileSystem, scope.m_calculate, &quiet, status);
  if (status.isFailure()) {
    if (!isBrokenContinueFile(status)) return;  // an I/O failure: the file stays for the next attempt
    // A damaged state (a run killed while writing it) would block every later run: start over.
    say(scope, 0, TString("cannot continue from file: %s", status.m_message.c_str()));
    // The failed read may have filled some fields already.
    state.reset();
    scope.m_localFileSystem->deleteNode(path, false, status);
    if (status.isSuccess()) status.clear();
    return;
  }
  say(scope, 1, TString("continue file read %s", path.c_str()));
  logMessage(kTraceDetail, "CBackup::continueFolder m_continue.m_mode = %i operation = %i", state.m_mode, operation);

  // The checks don't stop at the first mismatch, so the job is told each reason: a new ticket and
  // a new match list give two lines.
  bool usable = true;
  if (!(state.m_backupTicket == ticket)) {
    say(scope, 0,
        TString("cannot continue from file: backup ticket was %s, now %s", state.m_backupTicket.c_str(), ticket.c_str()));
    usable = false;
  }
  if (state.m_mode != operation) {
    say(scope, 0, TString("cannot continue from file: operation was %s, now %s", continueOperationName(state.m_mode),
                          continueOperationName(operation)));
    usable = false;
  }
  // Stored estimate with a real run is refused, a stored real run with an estimate counts as
  // finished, and equal flags resume normally.
  const bool runningEstimate = scope.m_option->m_bestimate;
  if (state.m_option.m_bestimate && !runningEstimate) {
    say(scope, 0, TString("cannot continue from file: estimate should start first"));
    usable = false;
  }
  if (continueOptionsDiffer(state, *scope.m_option, operation)) {
    say(scope, 0, TString("cannot continue from file: backup options changed"));
    usable = false;
  }
  // Verify and delete leave this null, which skips the match list comparison.
  const CMatchList* selection = operation == operationBackup    ? scope.m_backupSelection
                                : operation == operationRestore ? scope.m_restoreSelection
                                                                : nullptr;
  if (selection && !state.m_matchList.isEqual(*selection)) {
    say(scope, 0, TString("cannot continue from file: match list changed"));
    usable = false;
  }

  if (!usable) {
    state.reset();
    scope.m_localFileSystem->deleteNode(path, false, status);
    if (status.isSuccess()) status.clear();
    return;
  }
  resume = true;
  if (!state.m_option.m_bestimate && runningEstimate) {
    // The guard stays unset on this path, so the file outlives the estimate and the real run can
    // still resume from it.
    finished = true;
    status.clear();
    return;
  }
  say(scope, 0, TString("continue from file"));
  // Only the path is set here. saveContinueFile may delete through the guard's m_pFileSystem, so
  // the caller must have set that.
  guard.m_path = path;
  status.clear();
}
