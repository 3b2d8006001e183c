#include "engine/jobs/jobruns.h"
#include "engine/kit/engineversion.h"

#include <atomic>

#include "engine/jobs/CBackupOutward.h"
#include "engine/jobs/CBackupStorage.h"
#include "engine/jobs/CUserAction.h"
#include "filesystem/CAutoFolderHandle.h"
#include "foundation/messagelevels.h"
#include "foundation/timeutil.h"

namespace {

constexpr const char* kVersionText = kEngineVersion;

std::atomic<IJobOperations*> g_installed{nullptr};

TString logPath(CBackupOutward& job) {
  CTyLockGuard guard(job.m_runFeedback.m_lock);
  return job.m_runFeedback.m_log.m_path;
}

void announce(CBackupOutward& job, const char* format) {
  job.m_runFeedback.updateInterface(TString(format, job.m_name.c_str()));
}

void setRunning(CBackupOutward& job, CBackupOutward* running) {
  if (CApplicationFeedback* application = job.applicationFeedback()) application->setRunningBackup(running);
}

void addLog(CBackupOutward& job, const EErrorCode& status) {
  if (CApplicationFeedback* application = job.applicationFeedback()) application->addLog(logPath(job), status);
}

// The engine's options for a pass on the entry: its storage (fillStorageOption) and whether it
// estimates.
void prepareEngine(CBackupOutward& job, const CBackupStorage& entry, bool estimate) {
  CBackupOption& option = job.m_engine.m_option;
  fillStorageOption(entry, option);
  option.m_bestimate = estimate;
}

// Before a main pass: the done counters back to 0 (the estimate's stay) and the progress counted
// against the estimated volume.
void prepareMainPass(CBackupOutward& job) {
  CStatistic& statistic = job.m_statistic;
  for (int64_t* counter : {&statistic.m_size, &statistic.m_process, &statistic.m_fileCount, &statistic.m_folderCount,
                           &statistic.m_nodeFileCount})
    CStatistic::store(*counter, 0);
  job.m_runFeedback.resetProgress(static_cast<uint64_t>(CStatistic::read(statistic.m_estimatedProcess)));
}

// The restart rule after a pass: true when the options window asked for a restart; the run then
// starts over with the job's settings as the main thread copied them.
bool restartRequested(CBackupOutward& job, void (*clearBeforeRestart)(CBackupOutward&), const char* restartedLine) {
  int32_t expected = work_restart;
  if (!job.m_workState.compare_exchange_strong(expected, work_working)) return false;
  job.m_runFeedback.m_stopRequest = false;
  if (clearBeforeRestart) clearBeforeRestart(job);
  if (CApplicationFeedback* application = job.applicationFeedback())
    application->updateRunningBackup(&job.m_engine, &job);
  job.m_runFeedback.messagef(kLevelAlways, "%s", restartedLine);
  return true;
}

// What ends a run of one kind.
struct SRunEnd {
  const char* finishedFormat;  // the announcement, "Update interface: %s ... finished" with the job's name
  bool running;                // the run told the application it runs (setRunningBackup)
  bool completion;             // the run hands its outcome to the running user action (restores)
};

const SRunEnd kBackupEnd{"Update interface: %s backup finished", true, false};
const SRunEnd kRestoreEnd{"Update interface: %s restore finished", true, true};
const SRunEnd kDeleteEnd{"Update interface: %s delete finished", true, false};
const SRunEnd kVerifyEnd{"Update interface: %s verify finished", true, false};
const SRunEnd kInfoEnd{"Update interface: %s info finished", false, false};

// The ordinary end of a run: the run's status published and the job idle first, so that a completion
// action may start new work on it; then the completion action (called once, never touched after the
// call: it may delete itself), the application's running job cleared, the announcement and runNext.
void endRun(CBackupOutward& job, const SRunEnd& end, const EErrorCode& status) {
  CApplicationFeedback* application = job.applicationFeedback();
  if (application) application->runEnding();
  job.publishStatus(status);
  job.m_phase = jobPhase_idle;
  job.m_workState = work_nothing;
  if (end.completion) {
    CUserAction* action = job.m_pRunningCompletion;
    job.m_pRunningCompletion = nullptr;
    if (action) action->run(status);
  }
  if (end.running) setRunning(job, nullptr);
  announce(job, end.finishedFormat);
  if (application) application->runNext();
}

// A run-log line with the date text of now in place of its one "%s".
TString dated(const char* format) { return TString(format, runDateText().c_str()); }

// The result line of the run's last pass by its status (a failure also goes to the application's
// list of logs), then the ordinary end.
void endWithResult(CBackupOutward& job, const TString& successLine, const TString& failureLine, const SRunEnd& end,
                   const EErrorCode& status) {
  if (status.isSuccess()) {
    job.m_runFeedback.messagef(kLevelAlways, "%s", successLine.c_str());
  } else {
    job.m_runFeedback.messagef(kLevelAlways, "%s", failureLine.c_str());
    addLog(job, status);
  }
  endRun(job, end, status);
}

// The start of every attempt: the run's status and the job's last status reset, the storage entry
// looked up, the run's start marked. Without an entry the run ends: at once on its first attempt; with
// the ordinary end after a restart, so the application does not show it running for ever.
CBackupStorage* beginAttempt(CBackupOutward& job, bool restarted, const SRunEnd& end, EErrorCode& status) {
  status.clear();
  job.publishStatus(status);
  CBackupStorage* entry = jobStorageEntry(job);
  if (!entry) {
    if (restarted) endRun(job, end, status);
    else job.m_workState = work_nothing;
    return nullptr;
  }
  job.m_schedule.markRunStart();
  return entry;
}

// The end of a backup after a pass: a storage that cannot be reached says so (not in the application's
// list of logs); otherwise the pass's result line, the failure's with the next scheduled time.
void endBackup(CBackupOutward& job, const TString& url, const TString& successLine, const char* failureFormat,
               const EErrorCode& status) {
  if (status.isFailure() && status.m_bNetwork) {
    job.m_runFeedback.messagef(kLevelAlways, "=== Backup storage %s is not available ===\n", url.c_str());
    endRun(job, kBackupEnd, status);
    return;
  }
  const TString failureLine(failureFormat, runDateText().c_str(), job.m_schedule.nextScheduledTimeText().c_str());
  endWithResult(job, successLine, failureLine, kBackupEnd, status);
}

void clearFullScanRequests(CBackupOutward& job) {
  job.m_engine.m_option.m_copyOption.m_bfullScanRequested = false;
  job.m_engine.m_option.m_deleteOption.m_bfullScanRequested = false;
}

void clearDeleteFullScan(CBackupOutward& job) { job.m_engine.m_option.m_deleteOption.m_bfullScan = false; }

// A failure's own line of the verify and information runs: detail level 1 for a stop by the user.
void failureLine(CBackupOutward& job, const EErrorCode& status) {
  if (status.isSuccess()) return;
  const int level = status.isStopped() ? kLevelDetail : kLevelAlways;
  job.m_runFeedback.messagef(level, "%s", status.m_message.c_str());
}

CBackupOutward& jobOf(void* argument) { return *static_cast<CBackupOutward*>(argument); }

// A run of an estimate pass and then the real pass of one operation (restores, deletes): the steps
// that set the kinds apart, and the words of their lines ("=== Restore estimate started === on ...")
// and announcements ("Update interface: <job> restore started").
struct SEstimatedRun {
  const SRunEnd& end;
  EJobPhase estimatePhase;
  EJobPhase mainPhase;
  // Before the run shows as running, after the engine is prepared (may be null). A failure ends the
  // run without a line: the storage could not be prepared; the user still learns the outcome through
  // the completion action, and the application goes on with its next work.
  void (*prepare)(CBackupOutward& job, IJobOperations& operations, EErrorCode& status);
  // The pass itself, the estimate or the real one as the engine's options say.
  void (*pass)(CBackupOutward& job, IJobOperations& operations, EErrorCode& status);
  // What a restart clears first (may be null).
  void (*clearBeforeRestart)(CBackupOutward& job);
  // The real pass's start line comes before its announcement (deletes) or after it (restores).
  bool startLineFirst;
  const char* lineWord;       // "Restore"
  const char* announcedWord;  // "restore"
};

const SEstimatedRun kRestoreRun{
    kRestoreEnd, jobPhase_estimateRestore, jobPhase_restore,
    [](CBackupOutward& job, IJobOperations& operations, EErrorCode& status) {
      operations.initRestoreMatchList(job.m_engine, job.m_option.m_restoreOption.m_generation, status);
    },
    [](CBackupOutward& job, IJobOperations& operations, EErrorCode& status) {
      operations.restoreFolder(job.m_engine, status);
    },
    nullptr, false, "Restore", "restore"};

const SEstimatedRun kDeleteRun{
    kDeleteEnd, jobPhase_estimateDelete, jobPhase_delete, nullptr,
    [](CBackupOutward& job, IJobOperations& operations, EErrorCode& status) {
      operations.deleteBackup(job.m_engine, status);
    },
    clearDeleteFullScan, true, "Delete", "delete"};

// One line of the run: in format, the run's word, then state, then (where a third %s stands) the date
// text of now.
TString runLine(const SEstimatedRun& run, const char* format, const char* state) {
  return TString(format, run.lineWord, state, runDateText().c_str());
}

void announceRun(CBackupOutward& job, const SEstimatedRun& run, const char* pass) {
  job.m_runFeedback.updateInterface(
      TString("Update interface: %s %s%s started", job.m_name.c_str(), run.announcedWord, pass));
}

void runEstimated(CBackupOutward& job, const SEstimatedRun& run) {
  IJobOperations& operations = *jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  EErrorCode status;  // the run's own; the job's last status is what it publishes
  bool restarted = false;
  for (;; restarted = true) {
    CBackupStorage* entry = beginAttempt(job, restarted, run.end, status);
    if (!entry) return;
    job.m_phase = run.estimatePhase;
    prepareEngine(job, *entry, true);
    job.m_statistic.reset();
    if (run.prepare) {
      run.prepare(job, operations, status);
      if (status.isFailure()) {
        endRun(job, run.end, status);
        return;
      }
    }
    setRunning(job, &job);
    announceRun(job, run, " estimate");
    feedback.messagef(kLevelAlways, "%s", runLine(run, "=== %s estimate %s === on %s", "started").c_str());
    run.pass(job, operations, status);
    if (restartRequested(job, run.clearBeforeRestart, runLine(run, "=== %s estimate %s ===", "restarted").c_str()))
      continue;
    if (status.isFailure()) {
      endWithResult(job, TString(), runLine(run, "=== %s estimate finished with %s === on %s\n", "error(s)"), run.end,
                    status);
      return;
    }
    feedback.messagef(kLevelAlways, "%s", runLine(run, "=== %s estimate %s === on %s\n", "finished").c_str());
    const char* started = "=== %s %s === on %s";
    if (run.startLineFirst) feedback.messagef(kLevelAlways, "%s", runLine(run, started, "started").c_str());
    job.m_engine.m_option.m_bestimate = false;
    job.m_phase = run.mainPhase;
    status.clear();
    announceRun(job, run, "");
    prepareMainPass(job);
    if (!run.startLineFirst) feedback.messagef(kLevelAlways, "%s", runLine(run, started, "started").c_str());
    run.pass(job, operations, status);
    if (restartRequested(job, run.clearBeforeRestart, runLine(run, "=== %s %s ===", "restarted").c_str())) continue;
    endWithResult(job, runLine(run, "=== %s %s === on %s\n", "finished"),
                  runLine(run, "=== %s finished with %s === on %s\n", "error"), run.end, status);
    return;
  }
}

}  // namespace

CBackupStorage* jobStorageEntry(CBackupOutward& job) {
  if (!job.m_pStorages) return nullptr;
  for (CBackupStorage& storage : job.m_pStorages->m_storages) {
    if (storage.hasUrl(job.m_storageUrl)) return &storage;
  }
  return nullptr;
}

void fillStorageOption(const CBackupStorage& entry, CBackupOption& option) {
  option.setStorageLocation(entry.location());
  option.m_storageUser = entry.m_user;
  option.m_storagePassword = entry.m_password;
  option.m_encryptionKey = TString();
  option.m_encryptionPassword = TString();
}

IJobOperations* jobOperations() {
  IJobOperations* installed = g_installed.load();
  return installed ? installed : engineJobOperations();
}

void setJobOperations(IJobOperations* operations) { g_installed = operations; }

TString runDateText() {
  EErrorCode ignored;
  struct tm fields {};
  splitTime(getTickFromEpoch(ignored), fields);
  const char* month = englishMonthName(fields.tm_mon);
  return TString("%.2i %s %i %.2i:%.2i:%.2i GMT", fields.tm_mday, month ? month : "", fields.tm_year + 1900,
                 fields.tm_hour, fields.tm_min, fields.tm_sec);
}

void* backupThreadProc(void* job) {
  runBackup(jobOf(job), false);
  return nullptr;
}

void* deleteAndBackupThreadProc(void* job) {
  runBackup(jobOf(job), true);
  return nullptr;
}

void runBackup(CBackupOutward& job, bool deleteFirst) {
  IJobOperations* operations = jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  EErrorCode status;  // the run's own; the job's last status is what it publishes
  bool restarted = false;
  for (;; restarted = true) {
    CBackupStorage* entry = beginAttempt(job, restarted, kBackupEnd, status);
    if (!entry) return;
    job.m_phase = jobPhase_estimateBackup;
    setRunning(job, &job);
    announce(job, "Update interface: %s backup estimate started");
    job.m_statistic.reset();
    prepareEngine(job, *entry, true);
    if (deleteFirst) {
      // The storage's retention rules, not the job's; the delete-only flag stays as copied.
      SDeleteAndCopyOption& retention = job.m_engine.m_option.m_deleteAndCopyOption;
      retention.m_deleteAfterMonths = entry->m_retention.m_deleteAfterMonths;
      retention.m_monthlyAfterMonths = entry->m_retention.m_monthlyAfterMonths;
      retention.m_dailyAfterDays = entry->m_retention.m_dailyAfterDays;
      retention.m_minutesAfterMinutes = entry->m_retention.m_minutesAfterMinutes;
      retention.m_deleteAfterMinutes = entry->m_retention.m_deleteAfterMinutes;
    }
    // The run log never holds the storage's login.
    const TString url = entry->location().withoutLogin();
    feedback.messagef(kLevelAlways, "=== Estimate started by %s for storage %s === on %s", job.m_initiator.c_str(),
                      url.c_str(), runDateText().c_str());
    operations->backupFolder(job.m_engine, deleteFirst, status);
    if (restartRequested(job, clearFullScanRequests, "=== Estimate restarted ===")) continue;
    if (status.isFailure()) {
      job.publishStatus(status);
      job.m_phase = jobPhase_idle;
      job.m_schedule.recordRunResult(logPath(job), status);
      endBackup(job, url, TString(), "=== Estimate finished with error(s) === on %s, next scheduled time is %s\n",
                status);
      return;
    }
    feedback.messagef(kLevelAlways, "=== Estimate finished === on %s\n", runDateText().c_str());

    job.m_phase = jobPhase_backup;
    status.clear();
    announce(job, "Update interface: %s backup started");
    job.m_engine.m_option.m_bestimate = false;
    prepareMainPass(job);
    feedback.messagef(kLevelAlways, "=== Backup started by %s for storage %s === on %s", job.m_initiator.c_str(),
                      url.c_str(), runDateText().c_str());
    operations->backupFolder(job.m_engine, deleteFirst, status);
    if (restartRequested(job, clearFullScanRequests, "=== Backup restarted ===")) continue;
    job.m_schedule.recordRunResult(logPath(job), status);
    const TString finished("=== Backup finished === on %s, next scheduled time is %s\n\n", runDateText().c_str(),
                           job.m_schedule.nextScheduledTimeText().c_str());
    endBackup(job, url, finished, "=== Backup finished with error(s) === on %s, next scheduled time is %s\n", status);
    return;
  }
}

void* restoreThreadProc(void* argument) {
  runEstimated(jobOf(argument), kRestoreRun);
  return nullptr;
}

void* deleteThreadProc(void* argument) {
  runEstimated(jobOf(argument), kDeleteRun);
  return nullptr;
}

void* verifyThreadProc(void* argument) {
  CBackupOutward& job = jobOf(argument);
  IJobOperations* operations = jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  EErrorCode status;  // the run's own; the job's last status is what it publishes
  bool restarted = false;
  for (;; restarted = true) {
    CBackupStorage* entry = beginAttempt(job, restarted, kVerifyEnd, status);
    if (!entry) return nullptr;
    job.m_phase = jobPhase_verify;
    prepareEngine(job, *entry, false);
    job.m_statistic.reset();
    setRunning(job, &job);
    announce(job, "Update interface: %s verify started");
    feedback.messagef(kLevelAlways, "=== Verify started === on %s", runDateText().c_str());
    {
      // A second user of the engine is kept out; its refusal is the outcome, without a line of its own.
      CReentrantScope scope(job.m_engine.m_guard, status);
      if (scope.owns()) {
        operations->verifyBackup(job, status);
        failureLine(job, status);
      }
    }
    if (restartRequested(job, nullptr, "=== Verify restarted ===")) continue;
    job.m_schedule.recordVerifyResult(logPath(job), status);
    // A repair request counts for one verification only.
    job.m_option.m_verifyOption.m_brepair = false;
    endWithResult(job, dated("=== Verify finished === on %s\n"), dated("=== Verify finished with error(s) === on %s\n"),
                  kVerifyEnd, status);
    return nullptr;
  }
}

void* infoThreadProc(void* argument) {
  CBackupOutward& job = jobOf(argument);
  COutwardFeedback& feedback = job.m_runFeedback;
  EErrorCode status;  // the run's own; the job's last status is what it publishes
  CBackupStorage* entry = beginAttempt(job, false, kInfoEnd, status);
  if (!entry) return nullptr;
  job.m_phase = jobPhase_info;
  prepareEngine(job, *entry, true);
  announce(job, "Update interface: %s info started");
  feedback.messagef(kLevelAlways, "=== Backup info started === on %s", runDateText().c_str());
  {
    CReentrantScope scope(job.m_engine.m_guard, status);
    if (scope.owns()) {
      feedback.messagef(kLevelAlways, "version: %s", kVersionText);
      // Nothing stale is shown while the storage is read.
      feedback.backupInfoProvided(false, array<int64_t>(), array<int64_t>(), TString(), -1, -1);
      SBackupInformation information;
      jobOperations()->readBackupInfo(job, information, status);
      if (status.isSuccess()) {
        feedback.backupInfoProvided(true, information.m_generationTimes, information.m_generations,
                                    information.m_device, information.m_storedSize, information.m_lastBackupTime);
        status.clear();
      }
      failureLine(job, status);
    }
  }
  // No restart: a restart request meets a run that ends anyway.
  endWithResult(job, dated("=== Backup info finished === on %s\n"), dated("=== Backup info error(s) === on %s\n"),
                kInfoEnd, status);
  return nullptr;
}

void checkRestoreTarget(CBackupOutward& job, const TString& path, EErrorCode& status) {
  CBaseFileSystem* fileSystem = &job.m_localFileSystem;
  int32_t handle = -1;
  fileSystem->openFolder(path, handle, status);
  if (status.isFailure()) {
    // A folder that does not exist yet is made by the restore.
    status.clear();
    return;
  }
  bool foreign = false;
  {
    EErrorCode closing;
    CAutoFolderHandle guard(fileSystem, handle, &closing);
    bool finished = false;
    while (!finished) {
      list<TString> names;
      EErrorCode batch;
      fileSystem->listFolder(handle, 1000, names, finished, batch);
      for (const TString& name : names) {
        if (!name.equalBytes(TString(".DS_Store"))) foreign = true;
      }
      if (batch.isFailure()) break;
    }
  }
  if (foreign) {
    status.setFailuref("cannot restore to %s, because the folder is not empty", path.c_str());
    return;
  }
  status.clear();
}
