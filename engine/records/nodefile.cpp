/*
 * Finds a folder's node file in the storage and loads it into the folder record, with a policy for
 * files that are missing or broken. loadSavedNodes loops over locating, reading and judging the
 * file; retryNodeFile decides whether another round follows, and the flags in m_nodeFileRecovery
 * decide what happens when none does. The end is either a failure, a loaded record, or success
 * with an empty record, which callers tell apart by m_bnodesLoaded. A broken file may be renamed
 * on the way, so that a new one can take its place.
 */
#include "engine/records/nodefile.h"

#include "engine/format/storageformat.h"
#include "engine/kit/CBackupOption.h"
#include "engine/records/CFolderNode.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CReconnect.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

// With retry_no the caller still has its own failure to handle; with retry_stopped the status
// already holds the failure to return.
enum ERetry { retry_again, retry_no, retry_stopped };

// One step of the node file's retry rule after failed attempt `attempt`: the storage's retry rule
// (CReconnect::afterFailure) under the "download" policy, for a node file that is missing or broken
// whatever the failure's flags. When no retry follows, the status is left as it was.
ERetry retryNodeFile(const SRunContext& run, const TString& path, int32_t& attempt, EErrorCode& status) {
  CBaseFileSystem* storage = run.m_storage;
  COperationFeedback* feedback = run.m_feedback;
  // Retries need both the caller's flag and a storage that can reconnect; otherwise the first
  // failure goes straight to the recovery rules.
  if (!(run.m_option->m_nodeFileRecovery & kNodeFileRetries)) return retry_no;
  if (storage->capabilities() & fs_noreconnect) return retry_no;
  SReconnectAttempt step;
  step.category = reconnect_download;
  step.feedback = feedback;
  step.anyFailure = true;
  step.aroundRetries = true;
  step.time = run.m_time;
  // A failure to drop the connection is ignored, since the retry that follows shows whether the
  // storage can be reached.
  step.dropConnection = [storage] {
    EErrorCode ignored;
    storage->destroyThread(ignored);
  };
  step.announce = [&](const EErrorCode&, int32_t next, int32_t maximum, int32_t seconds) {
    feedbackOr(feedback).messagef(kLevelFineDetail,
                                  "nodes %s should exist, but they are not, reconnect attempt %i (%i max attempts), %s",
                                  path.c_str(), next, maximum, CReconnect::retryWhen(seconds).c_str());
  };
  // afterFailure may change the status. Restoring it when no retry follows lets loadSavedNodes act
  // on the original failure of the read.
  const EErrorCode before = status;
  switch (storage->reconnect().afterFailure(attempt, step, status)) {
    case reconnect_again:
      return retry_again;
    case reconnect_stopped:
      status.addPrefix(TString("cannot verify empty file %s, ", path.c_str()).c_str());
      return retry_stopped;
    default:
      status = before;
      return retry_no;
  }
}

// A backup keeps a broken record beside the folder it stores again, so that nothing of it is lost
// and the older versions it held stay named: "<name>.broken-<seconds>".
// False (the failure added to `status`) when the record cannot be moved.
bool moveBrokenAside(CBaseFileSystem* storage, const TString& path, COperationFeedback& fb, EErrorCode& status) {
  // The move has a status of its own, so the reason the record was found broken is kept and a
  // failed move is added to it. The rename is tried after a free name was found, so no earlier
  // kept record is replaced.
  EErrorCode moved;
  const TString aside = freeBrokenName(storage, path, moved);
  if (moved.isSuccess()) storage->renameNode(path, aside, moved);
  if (moved.isFailure()) {
    status.add(moved);
    return false;
  }
  fb.messagef(kLevelAlways,
              "nodes %s is broken, kept as %s: the older versions of its folder can no longer be restored",
              path.c_str(), aside.c_str());
  return true;
}

}  // namespace

// The flags are cleared together with the containers: an empty name set still marked as built
// would look like a folder without any stored bodies.
void emptyNodeRecord(CFolderNode& folder) {
  folder.m_nodes.removeAll();
  folder.m_storageNames.removeAll();
  folder.m_bnodesLoaded = false;
  folder.m_bstorageNamesBuilt = false;
}

void nodeFilePath(const CFolderNode& folder, const CBackupOption& options, TString& path, EErrorCode& status) {
  if (!isFlatNodesMode(options.m_nodesMode)) {
    path = appendPath(appendPath(folder.m_destinationPath, kHistoryFolderName), kNodeRecordName);
  } else {
    // The flat name is joined to the computer's folder, so it is checked first. On failure path is
    // left unchanged.
    if (!isFlatNodeFileName(folder.m_nodeFileName)) {
      status.setFailuref("invalid stored name %s", folder.m_nodeFileName.c_str());
      return;
    }
    path = appendPath(computerFolderPath(options.m_storageLocation), folder.m_nodeFileName);
  }
  status.clear();
}

// Success does not mean that a record was read: m_bnodesLoaded is set solely after a complete read
// with the right version. readFrom replaces the computed path, yet nodeFilePath still runs first,
// so an invalid flat name fails even then.
void loadSavedNodes(const SRunContext& run, CFolderNode& folder, bool expectExists, EErrorCode& status,
                    const TString* readFrom) {
  COperationFeedback* feedback = run.m_feedback;
  const CBackupOption& options = *run.m_option;
  CBaseFileSystem* storage = run.m_storage;
  COperationFeedback& fb = feedbackOr(feedback);
  // The check after the read accepts version 1 alone, so a number left by an earlier load must not
  // stay here.
  folder.m_version = 0;
  // Missing and broken are counted apart: a file that first does not appear and then arrives
  // damaged gets the full number of attempts for each.
  int32_t missingAttempt = 0;
  int32_t brokenAttempt = 0;
  for (;;) {
    TString path;
    nodeFilePath(folder, options, path, status);
    if (status.isFailure()) return;
    if (readFrom) path = *readFrom;
    // Emptied in every round, so nodes from a half-read attempt do not mix with those of the next.
    emptyNodeRecord(folder);
    bool exists = false;
    // The look that finds the file gives its size too: its read asks for nothing more.
    int64_t size = -1;
    storage->isFileExist(path, exists, status, &size);
    // A failed look says nothing about whether the file exists, so it is returned and not treated
    // as a missing file.
    if (status.isFailure()) return;
    logMessage(kTraceStep, "load nodes %s %i", path.c_str(), exists ? 1 : 0);

    if (!exists) {
      // Without a record to expect, absence is a normal result: success, an empty record and
      // m_bnodesLoaded false.
      if (!expectExists) {
        status.clear();
        return;
      }
      const ERetry retry = retryNodeFile(run, path, missingAttempt, status);
      if (retry == retry_again) continue;
      if (retry == retry_stopped) return;
      if (!(options.m_nodeFileRecovery & kNodeFileReupload)) {
        status.setFailuref("nodes %s should exist, but they are not", path.c_str());
        return;
      }
      fb.messagef(kLevelFineDetail, "nodes %s should exist, but it is not - REUPLOAD folder %s", path.c_str(),
                  folder.m_sourcePath.c_str());
      fb.addEvent(folder.m_sourcePath, TString("nodes %s for folder %s should exist, but they are not", path.c_str(),
                                               folder.m_sourcePath.c_str()));
      status.clear();
      return;
    }

    bool compressed = false;
    SEncryptionParams params;
    nodeRecordFrame(options.m_nodesMode, options.m_encryptionKey, compressed, params);
    folder.deserializeOfSize(run, compressed, path, size, params, status);
    if (status.isSuccess()) {
      // Another version ends the load at once: the file was readable, so it is neither retried nor
      // moved aside, and m_bnodesLoaded stays false.
      if (folder.m_version != 1) {
        status.setFailuref("savednodes version is wrong, %i", static_cast<int>(folder.m_version));
        return;
      }
      folder.m_bnodesLoaded = true;
      status.clear();
      return;
    }
    // Failures carrying neither flag, a lost connection for example, leave open whether the record
    // is good. They are returned before the steps below could move it away.
    if (!status.m_bReupload && !status.m_bBroken) return;

    const ERetry retry = retryNodeFile(run, path, brokenAttempt, status);
    if (retry == retry_again) continue;
    if (retry == retry_stopped) return;
    if (!(options.m_nodeFileRecovery & kNodeFileReupload)) {
      // When the record lies in the folder's own history folder and was not expected, a broken one
      // counts as none. In a flat mode, or when it was expected, the read's failure is returned.
      if (!isFlatNodesMode(options.m_nodesMode) && !expectExists) {
        emptyNodeRecord(folder);
        status.clear();
      }
      return;
    }
    // A backup's estimate only counts: its main pass moves the record aside and stores the folder
    // again, reporting the same problem, which then counts once.
    const bool estimate = options.m_bestimate && !(options.m_nodeFileRecovery & kNodeFileLeaveBroken);
    // With kNodeFileLeaveBroken set, estimate is false even in an estimating run, so the message
    // at kLevelAlways is chosen. A main pass without that flag has both values false and moves the
    // record.
    const bool leave = estimate || (options.m_nodeFileRecovery & kNodeFileLeaveBroken) != 0;
    // If the move fails, the load fails too, so the caller does not go on to store a new record
    // over the broken one.
    if (!leave && !moveBrokenAside(storage, path, fb, status)) return;
    emptyNodeRecord(folder);
    if (estimate)
      fb.messagef(kLevelFineDetail, "nodes %s is broken - the backup stores folder %s again", path.c_str(),
                  folder.m_sourcePath.c_str());
    else if (leave)
      fb.messagef(kLevelAlways, "nodes %s is broken - folder %s and its older versions cannot be read", path.c_str(),
                  folder.m_sourcePath.c_str());
    else
      fb.messagef(kLevelFineDetail, "nodes %s is broken - REUPLOAD folder %s", path.c_str(),
                  folder.m_sourcePath.c_str());
    fb.addEvent(folder.m_sourcePath, TString("nodes %s for folder %s should exist, but they are broken", path.c_str(),
                                             folder.m_sourcePath.c_str()));
    // The problem has been reported by message and event, so the caller continues with an empty
    // record that is not marked as loaded.
    status.clear();
    return;
  }
}
