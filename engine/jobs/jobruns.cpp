#include "engine/jobs/jobruns.h"

#include <atomic>

#include "engine/backup/CBackupOutward.h"
#include "engine/jobs/CBackupStorage.h"
#include "engine/jobs/CUserAction.h"
#include "filesystem/CAutoFolderHandle.h"
#include "foundation/timeutil.h"

namespace {

constexpr const char* kVersionText = "2.5.104242";
const int kLevelAlways = 0;
const int kLevelDetail = 1;

std::atomic<IJobOperations*> g_installed{nullptr};

CBackupStorage* findStorage(CBackupOutward& job) {
  if (!job.m_pStorages) return nullptr;
  for (CBackupStorage& storage : job.m_pStorages->m_storages) {
    if (storage.m_url.equalBytes(job.m_storageUrl)) return &storage;
  }
  return nullptr;
}

TString logPath(CBackupOutward& job) {
  CTyLockGuard guard(job.m_runFeedback.m_lock);
  return job.m_runFeedback.m_log.m_path;
}

void announce(CBackupOutward& job, const char* format) {
  job.m_runFeedback.updateInterface(TString(format, job.m_name.c_str()));
}

void setRunning(CBackupOutward& job, CBackupOutward* running) {
  if (job.m_pApplicationFeedback) job.m_pApplicationFeedback->setRunningBackup(running);
}

void addLog(CBackupOutward& job) {
  if (job.m_pApplicationFeedback) job.m_pApplicationFeedback->addLog(logPath(job), job.m_lastStatus);
}

// The engine's options for a pass on the entry: its URL and credentials, no encryption secrets (the
// password check fills them anew).
void prepareEngine(CBackupOutward& job, const CBackupStorage& entry, bool estimate) {
  CBackupOption& option = job.m_engine.m_option;
  option.m_encryptionKey = TString();
  option.m_encryptionPassword = TString();
  option.m_bestimate = estimate;
  option.m_storageLocation = entry.m_url;
  option.m_storageUser = entry.m_user;
  option.m_storagePassword = entry.m_password;
}

// Before a main pass: the done counters back to 0 (the estimate's stay) and the progress counted
// against the estimated volume.
void prepareMainPass(CBackupOutward& job) {
  CStatistic& statistic = job.m_statistic;
  statistic.m_size = 0;
  statistic.m_process = 0;
  statistic.m_fileCount = 0;
  statistic.m_folderCount = 0;
  statistic.m_nodeFileCount = 0;
  job.m_runFeedback.resetProgress(static_cast<uint64_t>(CStatistic::read(statistic.m_estimatedProcess)));
}

// The restart rule after a pass: true when the options window asked for a restart; the run then
// starts over with the job's settings as the main thread copied them.
bool restartRequested(CBackupOutward& job, void (*clearBeforeRestart)(CBackupOutward&), const char* restartedLine) {
  int32_t expected = work_restart;
  if (!job.m_workState.compare_exchange_strong(expected, work_working)) return false;
  job.m_runFeedback.m_stopRequest = false;
  if (clearBeforeRestart) clearBeforeRestart(job);
  if (job.m_pApplicationFeedback) job.m_pApplicationFeedback->updateRunningBackup(&job.m_engine, &job);
  job.m_runFeedback.messagef(kLevelAlways, "%s", restartedLine);
  return true;
}

// The ordinary end of a run.
void endRun(CBackupOutward& job, bool running, const char* finishedFormat) {
  job.m_phase = jobPhase_idle;
  job.m_workState = work_nothing;
  if (running) setRunning(job, nullptr);
  announce(job, finishedFormat);
  if (job.m_pApplicationFeedback) job.m_pApplicationFeedback->runNext();
}

// The start of every attempt: the last status reset, the storage entry looked up, the run's start
// marked. Without an entry the run ends: at once on its first attempt; with the ordinary end after a
// restart, so the application does not show it running for ever.
CBackupStorage* beginAttempt(CBackupOutward& job, bool restarted, bool running, const char* finishedFormat) {
  job.m_lastStatus.clear();
  CBackupStorage* entry = findStorage(job);
  if (!entry) {
    if (restarted) endRun(job, running, finishedFormat);
    else job.m_workState = work_nothing;
    return nullptr;
  }
  job.m_schedule.markRunStart();
  return entry;
}

void clearFullScanRequests(CBackupOutward& job) {
  job.m_engine.m_option.m_copyOption.m_bfullScanRequested = false;
  job.m_engine.m_option.m_deleteOption.m_bfullScanRequested = false;
}

void clearDeleteFullScan(CBackupOutward& job) { job.m_engine.m_option.m_deleteOption.m_bfullScan = false; }

// A failure's own line of the verify and information runs: detail level 1 for a stop by the user.
void failureLine(CBackupOutward& job) {
  if (job.m_lastStatus.isSuccess()) return;
  const int level = job.m_lastStatus.isStopped() ? kLevelDetail : kLevelAlways;
  job.m_runFeedback.messagef(level, "%s", job.m_lastStatus.m_message.c_str());
}

CBackupOutward& jobOf(void* argument) { return *static_cast<CBackupOutward*>(argument); }

}  // namespace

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
  const char* kFinished = "Update interface: %s backup finished";
  IJobOperations* operations = jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  bool restarted = false;
  for (;; restarted = true) {
    CBackupStorage* entry = beginAttempt(job, restarted, true, kFinished);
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
    const TString url = entry->m_url;
    feedback.messagef(kLevelAlways, "=== Estimate started by %s for storage %s === on %s", job.m_initiator.c_str(),
                      url.c_str(), runDateText().c_str());
    operations->backupFolder(job.m_engine, deleteFirst, job.m_lastStatus);
    if (restartRequested(job, clearFullScanRequests, "=== Estimate restarted ===")) continue;
    if (job.m_lastStatus.isFailure()) {
      job.m_phase = jobPhase_idle;
      job.m_schedule.recordRunResult(logPath(job), job.m_lastStatus);
      if (job.m_lastStatus.m_bNetwork) {
        feedback.messagef(kLevelAlways, "=== Backup storage %s is not available ===\n", url.c_str());
      } else {
        feedback.messagef(kLevelAlways, "=== Estimate finished with error(s) === on %s, next scheduled time is %s\n",
                          runDateText().c_str(), job.m_schedule.nextScheduledTimeText().c_str());
        addLog(job);
      }
      endRun(job, true, kFinished);
      return;
    }
    feedback.messagef(kLevelAlways, "=== Estimate finished === on %s\n", runDateText().c_str());

    job.m_phase = jobPhase_backup;
    job.m_lastStatus.clear();
    announce(job, "Update interface: %s backup started");
    job.m_engine.m_option.m_bestimate = false;
    prepareMainPass(job);
    feedback.messagef(kLevelAlways, "=== Backup started by %s for storage %s === on %s", job.m_initiator.c_str(),
                      url.c_str(), runDateText().c_str());
    operations->backupFolder(job.m_engine, deleteFirst, job.m_lastStatus);
    if (restartRequested(job, clearFullScanRequests, "=== Backup restarted ===")) continue;
    job.m_schedule.recordRunResult(logPath(job), job.m_lastStatus);
    if (job.m_lastStatus.isSuccess()) {
      feedback.messagef(kLevelAlways, "=== Backup finished === on %s, next scheduled time is %s\n\n",
                        runDateText().c_str(), job.m_schedule.nextScheduledTimeText().c_str());
    } else if (job.m_lastStatus.m_bNetwork) {
      feedback.messagef(kLevelAlways, "=== Backup storage %s is not available ===\n", url.c_str());
    } else {
      feedback.messagef(kLevelAlways, "=== Backup finished with error(s) === on %s, next scheduled time is %s\n",
                        runDateText().c_str(), job.m_schedule.nextScheduledTimeText().c_str());
      addLog(job);
    }
    endRun(job, true, kFinished);
    return;
  }
}

void* restoreThreadProc(void* argument) {
  CBackupOutward& job = jobOf(argument);
  const char* kFinished = "Update interface: %s restore finished";
  IJobOperations* operations = jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  // The completion action is called once, after the job became idle; it may delete itself.
  auto finish = [&job, kFinished]() {
    job.m_phase = jobPhase_idle;
    job.m_workState = work_nothing;
    CUserAction* action = job.m_pRunningCompletion;
    job.m_pRunningCompletion = nullptr;
    if (action) action->run(job.m_lastStatus);
    setRunning(job, nullptr);
    announce(job, kFinished);
    if (job.m_pApplicationFeedback) job.m_pApplicationFeedback->runNext();
  };
  bool restarted = false;
  for (;; restarted = true) {
    job.m_lastStatus.clear();
    CBackupStorage* entry = findStorage(job);
    if (!entry) {
      if (restarted) finish();
      else job.m_workState = work_nothing;
      return nullptr;
    }
    job.m_schedule.markRunStart();
    job.m_phase = jobPhase_estimateRestore;
    prepareEngine(job, *entry, true);
    job.m_statistic.reset();
    operations->initRestoreMatchList(job.m_engine, job.m_option.m_restoreOption.m_generation, job.m_lastStatus);
    if (job.m_lastStatus.isFailure()) {
      // No line: the storage could not be prepared. The user still learns the outcome through the
      // completion action, and the application goes on with its next work.
      finish();
      return nullptr;
    }
    setRunning(job, &job);
    announce(job, "Update interface: %s restore estimate started");
    feedback.messagef(kLevelAlways, "=== Restore estimate started === on %s", runDateText().c_str());
    operations->restoreFolder(job.m_engine, job.m_lastStatus);
    if (restartRequested(job, nullptr, "=== Restore estimate restarted ===")) continue;
    if (job.m_lastStatus.isFailure()) {
      feedback.messagef(kLevelAlways, "=== Restore estimate finished with error(s) === on %s\n", runDateText().c_str());
      addLog(job);
      finish();
      return nullptr;
    }
    feedback.messagef(kLevelAlways, "=== Restore estimate finished === on %s\n", runDateText().c_str());
    job.m_phase = jobPhase_restore;
    job.m_lastStatus.clear();
    job.m_engine.m_option.m_bestimate = false;
    announce(job, "Update interface: %s restore started");
    prepareMainPass(job);
    feedback.messagef(kLevelAlways, "=== Restore started === on %s", runDateText().c_str());
    operations->restoreFolder(job.m_engine, job.m_lastStatus);
    if (restartRequested(job, nullptr, "=== Restore restarted ===")) continue;
    if (job.m_lastStatus.isSuccess()) {
      feedback.messagef(kLevelAlways, "=== Restore finished === on %s\n", runDateText().c_str());
    } else {
      feedback.messagef(kLevelAlways, "=== Restore finished with error === on %s\n", runDateText().c_str());
      addLog(job);
    }
    finish();
    return nullptr;
  }
}

void* deleteThreadProc(void* argument) {
  CBackupOutward& job = jobOf(argument);
  const char* kFinished = "Update interface: %s delete finished";
  IJobOperations* operations = jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  bool restarted = false;
  for (;; restarted = true) {
    CBackupStorage* entry = beginAttempt(job, restarted, true, kFinished);
    if (!entry) return nullptr;
    job.m_phase = jobPhase_estimateDelete;
    prepareEngine(job, *entry, true);
    job.m_statistic.reset();
    setRunning(job, &job);
    announce(job, "Update interface: %s delete estimate started");
    feedback.messagef(kLevelAlways, "=== Delete estimate started === on %s", runDateText().c_str());
    job.m_engine.m_option.m_bestimate = true;
    operations->deleteBackup(job.m_engine, job.m_lastStatus);
    if (restartRequested(job, clearDeleteFullScan, "=== Delete estimate restarted ===")) continue;
    if (job.m_lastStatus.isFailure()) {
      feedback.messagef(kLevelAlways, "=== Delete estimate finished with error(s) === on %s\n", runDateText().c_str());
      addLog(job);
      endRun(job, true, kFinished);
      return nullptr;
    }
    feedback.messagef(kLevelAlways, "=== Delete estimate finished === on %s\n", runDateText().c_str());
    feedback.messagef(kLevelAlways, "=== Delete started === on %s", runDateText().c_str());
    job.m_engine.m_option.m_bestimate = false;
    job.m_phase = jobPhase_delete;
    job.m_lastStatus.clear();
    announce(job, "Update interface: %s delete started");
    prepareMainPass(job);
    operations->deleteBackup(job.m_engine, job.m_lastStatus);
    if (restartRequested(job, clearDeleteFullScan, "=== Delete restarted ===")) continue;
    if (job.m_lastStatus.isSuccess()) {
      feedback.messagef(kLevelAlways, "=== Delete finished === on %s\n", runDateText().c_str());
    } else {
      feedback.messagef(kLevelAlways, "=== Delete finished with error === on %s\n", runDateText().c_str());
      addLog(job);
    }
    endRun(job, true, kFinished);
    return nullptr;
  }
}

void* verifyThreadProc(void* argument) {
  CBackupOutward& job = jobOf(argument);
  const char* kFinished = "Update interface: %s verify finished";
  IJobOperations* operations = jobOperations();
  COutwardFeedback& feedback = job.m_runFeedback;
  bool restarted = false;
  for (;; restarted = true) {
    CBackupStorage* entry = beginAttempt(job, restarted, true, kFinished);
    if (!entry) return nullptr;
    job.m_phase = jobPhase_verify;
    prepareEngine(job, *entry, false);
    job.m_statistic.reset();
    setRunning(job, &job);
    announce(job, "Update interface: %s verify started");
    feedback.messagef(kLevelAlways, "=== Verify started === on %s", runDateText().c_str());
    {
      // A second user of the engine is kept out; its refusal is the outcome, without a line of its own.
      CReentrantScope scope(job.m_engine.m_guard, job.m_lastStatus);
      if (scope.owns()) {
        operations->verifyBackup(job, job.m_lastStatus);
        failureLine(job);
      }
    }
    if (restartRequested(job, nullptr, "=== Verify restarted ===")) continue;
    job.m_schedule.recordVerifyResult(logPath(job), job.m_lastStatus);
    if (job.m_lastStatus.isFailure()) {
      feedback.messagef(kLevelAlways, "=== Verify finished with error(s) === on %s\n", runDateText().c_str());
      addLog(job);
    } else {
      feedback.messagef(kLevelAlways, "=== Verify finished === on %s\n", runDateText().c_str());
    }
    // A repair request counts for one verification only.
    job.m_option.m_verifyOption.m_brepair = false;
    endRun(job, true, kFinished);
    return nullptr;
  }
}

void* infoThreadProc(void* argument) {
  CBackupOutward& job = jobOf(argument);
  const char* kFinished = "Update interface: %s info finished";
  COutwardFeedback& feedback = job.m_runFeedback;
  CBackupStorage* entry = beginAttempt(job, false, false, kFinished);
  if (!entry) return nullptr;
  job.m_phase = jobPhase_info;
  prepareEngine(job, *entry, true);
  announce(job, "Update interface: %s info started");
  feedback.messagef(kLevelAlways, "=== Backup info started === on %s", runDateText().c_str());
  {
    CReentrantScope scope(job.m_engine.m_guard, job.m_lastStatus);
    if (scope.owns()) {
      feedback.messagef(kLevelAlways, "version: %s", kVersionText);
      // Nothing stale is shown while the storage is read.
      feedback.backupInfoProvided(false, array<int64_t>(), array<int64_t>(), TString(), -1, -1);
      SBackupInformation information;
      jobOperations()->readBackupInfo(job, information, job.m_lastStatus);
      if (job.m_lastStatus.isSuccess()) {
        feedback.backupInfoProvided(true, information.m_generationTimes, information.m_generations,
                                    information.m_device, information.m_storedSize, information.m_lastBackupTime);
        job.m_lastStatus.clear();
      }
      failureLine(job);
    }
  }
  if (job.m_lastStatus.isSuccess()) {
    feedback.messagef(kLevelAlways, "=== Backup info finished === on %s\n", runDateText().c_str());
  } else {
    feedback.messagef(kLevelAlways, "=== Backup info error(s) === on %s\n", runDateText().c_str());
    addLog(job);
  }
  // No restart: a restart request meets a run that ends anyway.
  endRun(job, false, kFinished);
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
