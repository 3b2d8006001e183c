// The application feedback of the windowed application: the jobs reach the application through it.
// It hands the start of the next due work and the running job's settings request to the application's
// hand-backs (IAppHandBacks) on the main thread, asks the user for storage passwords through them,
// keeps passwords in the user's keychain file, queues finished logs for the report store, and stops
// the work of every job list.
//
// Runs' ends are counted (runEnding against runNext, CRunEndCounter) so that the application, before it
// is destroyed, waits until no run thread is still inside this object (allRunsEnded) and then joins
// the ended runs' threads (joinEndedRuns).
//
// Passwords go to the keychain through storeKeychainPassword (app/services/sessionservices.h) only,
// and never into a log line, a trace or the window page.
//
// Threads: the jobs' operation threads call the CApplicationFeedback operations, several at once;
// requestStoragePassword and updateRunningBackup wait for the main thread. The running job is guarded
// by the lock; the report store pointer and the stop-all guard are atomic. The setters, joinEndedRuns
// and stopAllJobs run on the main thread (stopAllJobs may also come from a run through
// CBackupList::clearScheduledWork). Ownership: the CGuiCommand, the list and the report store are not
// owned and outlive every run that uses this feedback.
#pragma once

#include <atomic>

#include "app/shell/CGuiCommand.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CRunEndCounter.h"
#include "engine/jobs/CApplicationFeedback.h"
#include "foundation/CTyCriticalSection.h"

class CUserApplicationFeedback : public CApplicationFeedback {
 public:
  CUserApplicationFeedback(CGuiCommand* command = nullptr, CDPBackupList* list = nullptr,
                           CSubmitReport* report = nullptr)
      : m_pCommand(command), m_pSubmitReport(report), m_pBackupList(list) {}

  // Counts the run whose end has begun.
  void runEnding() override;
  // Posts runNext to the application (does not wait), then counts the run as ended; the count is the
  // call's last use of this object.
  void runNext() override;
  // Under the lock: the running job becomes `job` (null: none).
  void setRunningBackup(CBackupOutward* job) override;
  // Hands the log to the report store unless the run was stopped by the user (level 0x10) or no store
  // is set (the application is terminating).
  void addLog(const TString& logPath, const EErrorCode& status) override;
  // Asks the application's password sheet and waits; with OK the password becomes the answer (an
  // empty one too) and the result is true. False (the password untouched) when declined, when there
  // is no application, or while it terminates.
  bool requestStoragePassword(const TString& storage, TString& password) override;
  // Keeps the password under the name (storeKeychainPassword); a failure is traced without the
  // password.
  void storeKeychainPassword(const TString& name, const TString& password) override;
  // The keychain file's password for the name. No item, or a keychain that cannot be read: false and
  // the password untouched.
  bool keychainPassword(const TString& name, TString& password) override;
  // Whether a job of another computer's list (the CDPBackupList's external computers) is working or
  // restarting. This computer's jobs are not looked at.
  bool isAnyBackupRunning() override;
  // stopAllJobs unless a stop of all jobs is already under way; true at once then. Always true.
  bool stopAll() override;
  // Hands the request to the application (updateRunningBackup) and waits until it has run; nothing
  // when there is no application or it terminates.
  void updateRunningBackup(CBackup* engine, CBackupOutward* job) override;

  // Clears the scheduled work of this computer's list and then of every other computer's list, in list
  // order. A list that cannot be loaded or cleared ends the application through the list's UI port
  // ("cannot load backup list" / "cannot stop backup" and their texts). Main thread.
  void stopAllJobs();

  // The running job, read under the lock (null: none). Any thread.
  CBackupOutward* runningBackup();
  // The report store that receives logs (null: none, from the start of termination). Main thread.
  void setSubmitReport(CSubmitReport* report) { m_pSubmitReport = report; }
  // Whether every run that began its end has returned from runNext. Any thread.
  bool allRunsEnded() { return m_runEnds.allEnded(); }
  // Waits up to `milliseconds` (monotonic) for a run's end; answers whether one ended. Main thread.
  bool waitForRunEnd(int64_t milliseconds) { return m_runEnds.waitForRunEnd(milliseconds); }
  // Joins the threads of the ended runs of every list (this computer's and the others'). Only once
  // allRunsEnded answered true. Main thread.
  void joinEndedRuns();

  CGuiCommand* m_pCommand = nullptr;

 private:
  CTyCriticalSection m_lock;
  CBackupOutward* m_pRunning = nullptr;  // under m_lock
  std::atomic<CSubmitReport*> m_pSubmitReport{nullptr};
  CDPBackupList* m_pBackupList = nullptr;
  std::atomic<bool> m_bstoppingAll{false};
  CRunEndCounter m_runEnds;
};
