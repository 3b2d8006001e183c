// The application without a window: this computer's job list with the process's work dispatcher, the
// scheduler pass every 5 seconds (the first at once), the jobs' runs followed on a terminal with a
// progress line, and the user's restore of a job's newest generation.
//
// Passwords of encrypted storages are kept in the user's keychain, which here is the file
// "~/Library/Keychains/tessaly.keychain" readable by its owner only (one line per entry, name and
// password hex-encoded); the job list itself never holds them.
//
// While the improvement programme is on and the maker's settings name a host, the report store sends
// the application's crash reports and the logs of runs that were not stopped by the user; its boxes are
// handed to the main thread, which shows them in the ticks of its waits.
//
// Threads: start, runUntilIdle and restoreNewest run on the main thread; the feedback operations are
// called by the jobs' operation threads. Ownership: the job list is the process's (CBackupList::instance).
#pragma once

#include <atomic>
#include <cstdio>

#include "app/services/CProgressRate.h"
#include "engine/controller/CSubmitReport.h"
#include "engine/jobs/CApplicationFeedback.h"
#include "engine/jobs/CBackupList.h"
#include "engine/jobs/CRunEndCounter.h"
#include "filesystem/CAppSettings.h"

// What the runs of a command left not done: the problems they recorded for single items in their
// jobs' histories (an item skipped or unreadable, a body with other bytes, a folder whose node file is
// broken, an item missing from the storage), oldest first, and whether any of them was found by a
// verification (a fault of the storage).
struct SRunProblems {
  array<TString> m_items;
  bool m_verification = false;
};

class CHeadlessApplication : public CApplicationFeedback {
 public:
  // Loads this computer's identity and job list, attaches this feedback, the dispatcher, the engine's
  // operations and the folder processor to every job. Fails when either cannot be loaded. Then sets the
  // report store up (the application settings, the maker's host) and starts its uploads.
  void start(EErrorCode& status);
  // Stops the report store's uploads and waits for them (a log being sent stays pending). Before the
  // program ends.
  void stopUploads() { m_submitReport.stopSenders(); }
  // Runs the scheduler pass at once and then every 5 seconds while a job works or has work marked;
  // ends once nothing works and nothing is marked (at once when the first pass started nothing).
  // The status is the first failed run's (with the job's name in front), else success; `problems`
  // receives those of every job's runs.
  void runUntilIdle(SRunProblems& problems, EErrorCode& status);
  // The application loop without a window: the scheduler pass at once and every 5 seconds until `stop`
  // is set (by a signal handler or another thread). Then every run is stopped as the user's stop does,
  // work not yet started is dropped, and the call returns once every run has ended and the job list
  // is saved; the status is the save's.
  void runUntilStopped(const std::atomic<bool>& stop, EErrorCode& status);
  // Restores everything of the named job's newest generation into `target` through the job list's
  // restore start, and waits for its end; the status is the restore's. A restore that completes with
  // problems did not restore the tree as it was stored.
  void restoreNewest(const TString& jobName, const TString& target, SRunProblems& problems, EErrorCode& status);
  // Runs the named job's backup now, as the user's "backup now" does (a delete-and-backup by the
  // storage's retention rules, started through the dispatcher), and waits for its end; the status is
  // the run's. Fails at once when the job is unknown or cannot start.
  void backupNow(const TString& jobName, SRunProblems& problems, EErrorCode& status);
  // Runs the named job's verification of its storage now (the user's verify, through the dispatcher)
  // and waits for its end. Each fault it found is one of the problems (all marked as a
  // verification's); the status is the run's (a fault of single items reports a problem without
  // failing the run).
  void verifyNow(const TString& jobName, SRunProblems& problems, EErrorCode& status);

  // Where the progress line goes (null: nowhere). A terminal gets one line rewritten in place.
  FILE* m_pProgress = stderr;
  // The application settings (read at start for the improvement programme) and the report store.
  CAppSettings m_settings;
  CSubmitReport m_submitReport;

  // ---- CApplicationFeedback ---------------------------------------------------------------------
  // A run ended: wakes the wait for the jobs at once.
  void runNext() override;
  // Counts the run whose end has begun, so that the wait for idle jobs also waits for its runNext.
  void runEnding() override;
  // Remembers the run that starts (or that the running one ended) for the progress lines.
  void setRunningBackup(CBackupOutward* job) override;
  // Hands the log to the report store unless the user stopped the run (level 0x10).
  void addLog(const TString& logPath, const EErrorCode& status) override;
  bool requestStoragePassword(const TString&, TString&) override { return false; }
  void storeKeychainPassword(const TString& name, const TString& password) override;
  bool keychainPassword(const TString& name, TString& password) override;
  bool isAnyBackupRunning() override;
  bool stopAll() override;
  void updateRunningBackup(CBackup*, CBackupOutward*) override {}

 private:
  // Waits while any job works or has work marked, showing progress; passes every 5 s when `schedule`.
  void waitForJobs(bool schedule);
  void showProgress(CBackupOutward& job);
  // The last line of a run that has ended: its items and bytes and its average speed.
  void showFinalProgress(CBackupOutward& job, int64_t startMicroseconds);
  // Marks the user's work on the job (failure count -1, initiator "User"), hands it to the dispatcher
  // and waits for its end; the status is the run's.
  void runUserWork(CBackupOutward& job, int32_t work, EErrorCode& status);
  void saveList(EErrorCode& status);
  // The length of the job's history; problemsSince then adds, oldest first, the item problems
  // recorded after it was taken, each text once. A problem belongs to the run whose end is recorded
  // after it.
  static uint64_t historyLength(CBackupOutward& job);
  static void problemsSince(CBackupOutward& job, uint64_t length, SRunProblems& problems);

  CBackupList* m_pList = nullptr;
  std::atomic<CBackupOutward*> m_pRunning{nullptr};
  // Set by the operation threads as runs start and end; the main thread shows each run's lines.
  std::atomic<CBackupOutward*> m_pLastRun{nullptr};
  std::atomic<int32_t> m_runStarts{0};
  std::atomic<int64_t> m_runStartMicroseconds{0};
  std::atomic<int64_t> m_runEndMicroseconds{0};
  int32_t m_runsShown = 0;  // the runs the main thread has shown lines of
  bool m_lineOpen = false;
  CProgressRate m_rate;  // the speed of the run the progress line follows
  // The runs' ends: the wait for the jobs sleeps on them between its ticks, and goes on while a run
  // thread may still call into this object.
  CRunEndCounter m_runEnds;
};
