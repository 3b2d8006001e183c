/*
 * Prepares backups and restores of the selected job and hands them to the job's list to run. Both
 * methods put their settings into the job's options, look the job up by name, clear scheduled
 * work, mark the new work through markWork and then call startScheduledWork. That order matters,
 * because marking alone starts nothing. A restore also clears the place it writes to before the
 * job is scheduled.
 */
#include "engine/controller/CDPBackupList.h"

#include "engine/records/continuefile.h"
#include "engine/jobs/CUserAction.h"
#include "engine/records/generationview.h"
#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/pathutil.h"
#include "foundation/tracelog.h"

namespace {

// Marks the job's work for the dispatcher, under its schedule's lock.
void markWork(CBackupOutward& job, int32_t work, CUserAction* completion) {
  // Completion, work and initiator change under one lock, so a holder of the lock never sees new
  // work beside an earlier completion. A null completion replaces an earlier one too.
  CTyLockGuard guard(job.m_schedule.m_lock);
  job.m_pPendingCompletion = completion;
  job.m_scheduledWork = work;
  job.m_initiator = "User";
}

}  // namespace

void CDPBackupList::backupNow(bool askFullScan) {
  if (!m_selectedBackup) return;
  m_pUserFeedback->setStopped(false);
  CBackupList* local = localList();
  if (!local) return;
  CBackupOutward& selected = *m_selectedBackup;

  // The return value tells whether the query worked, and found whether a storage exists. Callers
  // leave without a message on false, since the error has already been shown.
  auto hasStorage = [&](bool& found) {
    EErrorCode status;
    local->hasStorageOfBackup(selected.m_name, found, status);
    if (status.isFailure()) {
      m_pUiPort->showErrorAndExit(TString("cannot isStorageSetup"),
                                  TString("cannot isStorageSetup, error: %s (%i)", status.m_message.c_str(),
                                          static_cast<int>(status.m_level)));
      return false;
    }
    return true;
  };
  bool found = false;
  if (!hasStorage(found)) return;
  if (!found) {
    m_submitReport.addUserAction("backupshowoption");
    logMessage(kTraceStep, "user action backupshowoption");
    m_pWindow->showOptionDialog(&selected, local, false, true);
    // The query is repeated because the dialog may close without a storage having been set up;
    // then nothing is scheduled.
    if (!hasStorage(found)) return;
    if (!found) return;
  }
  m_submitReport.addUserAction("backup");
  logMessage(kTraceStep, "user action backup");
  // Both flags start at false on each request, so a full scan chosen earlier does not carry over.
  selected.m_option.m_copyOption.m_bfullScanRequested = false;
  selected.m_option.m_deleteOption.m_bfullScanRequested = false;
  if (askFullScan) {
    const TString answer = m_pUiPort->askQuestion(
        TString("Do you want to perform a full scan?"),
        TString("Do you want to perform full scan? During full scan every folder on the computer will be analyzed. "
                "This may take few hours on some backups."),
        TString("Full Scan"));
    // The answer is compared with the third text passed to askQuestion, so the two must change
    // together. Any other answer leaves both flags false.
    if (answer == "Full Scan") {
      selected.m_option.m_copyOption.m_bfullScanRequested = true;
      selected.m_option.m_deleteOption.m_bfullScanRequested = true;
    }
  }
  EErrorCode status;
  CBackupOutward* job = local->backupWithName(selected.m_name, status);
  if (job) {
    local->clearScheduledWork(status);
    {
      // The block releases the lock before markWork takes it again.
      CTyLockGuard guard(job->m_schedule.m_lock);
      job->m_schedule.m_backupFailures = -1;
      job->m_schedule.m_verifyFailures = -1;
    }
    markWork(*job, schedule_deleteandbackup, nullptr);
    local->startScheduledWork(status);
  }
  if (status.isFailure()) m_pUiPort->showMessage(TString("cannot create backup"), status.m_message);
}

// Replaces the item of the same name below targetFolder, then schedules the restore. The loop
// makes a second pass only when the helper was installed after a denied deletion; each pass has
// its own status, so the old failure is not carried along. finish serves failures before the job
// is marked; from then on the completion pointer travels with the job.
void CDPBackupList::restoreNode(int64_t generation, const TString& targetFolder, const TString& nodePath,
                                CUserAction* completion) {
  auto finish = [completion](const EErrorCode& status) {
    if (completion) completion->run(status);
  };
  for (;;) {
    m_pUserFeedback->setStopped(false);
    if (!m_selectedBackup) {
      EErrorCode status;
      status.setFailure("cannot restore, no backup is selected");
      finish(status);
      return;
    }
    CBackupList* list = backupListOfItem(m_selectedBackup);
    if (!list) return;
    TString target = targetFolder;
    CBaseFileSystem* local = CLocalFileSystem::instance();
    EErrorCode status;
    bool existed = false;
    local->createFolder(targetFolder, existed, status);
    if (status.isFailure()) {
      finish(status);
      return;
    }
    const bool wholeComputer = nodePath.isEmpty() || nodePath == "/";
    TString name;
    if (wholeComputer) {
      name = selectedComputerName();
      target = appendPath(targetFolder, name);
    } else {
      // For "/docs/a.txt" the last slash is at 5, so the name starts at 6 and is "a.txt". A path
      // without a slash is its own name; "/docs/" gives an empty one.
      const int32_t slash = nodePath.reverseFind('/');
      name = slash < 0 ? nodePath : TString(nodePath.c_str() + slash + 1);
    }
    // The name becomes a path below the target folder: ".", ".." or nothing would lead elsewhere.
    if (!isSafeItemName(name)) {
      status.setFailuref("cannot restore %s, the name is not valid", nodePath.c_str());
      finish(status);
      return;
    }
    const TString destination = appendPath(targetFolder, name);
    SNode node;
    bool exists = false;
    local->statNode(destination, node, exists, status);
    if (status.isFailure()) {
      finish(status);
      return;
    }
    if (exists) {
      // The existing item goes before the restore has run, so a run that fails later does not
      // bring it back.
      local->deleteNode(destination, true, status);
      if (status.isFailure()) {
        const bool installed = m_appSettings ? m_appSettings->m_localServerInstalled : false;
        if (status.m_bAccessDenied && !installed) {
          const TString answer = m_pUiPort->askQuestion(
              TString("Install Helper Tool"),
              TString("Helper Tool is an additional program, which helps you back up files if the main copy of "
                      "Tessaly does not have privileges."),
              TString("Install"));
          if (answer == "Install") {
            EErrorCode install;
            m_pWindow->installHelperTool(install);
            if (install.isSuccess()) continue;
          }
        }
        finish(status);
        return;
      }
    }
    if (wholeComputer) {
      // Here target and destination are the same path, so the deletion above may have removed the
      // folder created for an earlier restore.
      local->createFolder(target, existed, status);
      if (status.isFailure()) {
        finish(status);
        return;
      }
    }
    SContinueScope scope;
    scope.m_localFileSystem = &m_selectedBackup->m_localFileSystem;
    scope.m_jobName = m_selectedBackup->m_name;
    deleteContinueFile(scope, 1, status);
    if (status.isFailure()) m_pUiPort->showMessage(TString("cannot restore node"), status.m_message);
    m_selectedBackup->m_option.m_restoreOption.m_target = target;
    m_selectedBackup->m_option.m_restoreOption.m_generation = generation;

    // A continue file that could not be deleted has already been reported and does not stop the
    // restore; clearing keeps that failure out of the final check.
    status.clear();
    CBackupOutward* job = list->backupWithName(m_selectedBackup->m_name, status);
    if (job) {
      list->clearScheduledWork(status);
      markWork(*job, schedule_restore, completion);
      job->m_restoreList.clear();
      // The path joins the includes only if there was no exclude rule of its own to remove.
      if (!job->m_restoreList.m_exclude.removeOwnRule(nodePath)) {
        job->m_restoreList.m_include.addPath(nodePath).m_value = -1;
        job->m_restoreList.m_include.m_devicesReady = false;
      }
      list->startScheduledWork(status);
    }
    if (status.isFailure()) m_pUiPort->showMessage(TString("cannot restore node"), status.m_message);
    return;
  }
}
