// The application-level feedback through which a job reaches the application: start the next due work,
// the running job, finished logs, storage passwords and the keychain (IStoragePasswords, which is all
// the runs below the jobs see of it), and whether anything runs. Every operation is the application's
// to implement.
//
// Threads: jobs call it from their operation threads; an implementation that reaches the interface hands
// the work to the main thread and waits only for requestStoragePassword and updateRunningBackup.
// Ownership: holders keep a plain pointer and never free it.
#pragma once

#include "engine/kit/IStoragePasswords.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackup;
class CBackupOutward;

class CApplicationFeedback : public IStoragePasswords {
 public:
  // Asks the application to start the next due work (the scheduler's dispatcher).
  virtual void runNext() = 0;
  // A run begins its end, before its job turns idle; runNext follows on the same thread and is the
  // run's last call into the application. An application that may be destroyed once its jobs are idle
  // waits until every run that began its end has returned from runNext. Called on the run's thread.
  virtual void runEnding() {}
  // The job whose operation now runs (null: none).
  virtual void setRunningBackup(CBackupOutward* job) = 0;
  // A run ended with this status and wrote this log; the log is queued for upload unless the run was
  // stopped by the user (level 0x10).
  virtual void addLog(const TString& logPath, const EErrorCode& status) = 0;
  // True while any job of the application is working or restarting.
  virtual bool isAnyBackupRunning() = 0;
  // Stops the work of every job; a call made while one is in progress returns at once. Always true.
  virtual bool stopAll() = 0;
  // A running job asks for its settings again (a restart): the main thread copies the job's settings
  // into the engine that runs its operations (CBackup::copySettings) and tells the interface; the call
  // waits until that is done.
  virtual void updateRunningBackup(CBackup* engine, CBackupOutward* job) = 0;
};
