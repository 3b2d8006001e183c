// One backup job as the job list keeps it and "jobs.settings" stores it: a CBackup whose own engine
// part holds the job's settings (it never walks a tree), plus what the job needs to run its work on an
// operation thread of its own: the scheduled work and its state, who asked for it, the run feedback
// with the job's log, the run's statistics and the engine that actually runs (which receives a copy of
// the settings through CBackup::copySettings before each run).
//
// Threads: the job list, the scheduler pass and the dispatcher change the work members on the main
// thread (the scheduled work and the initiator under the schedule's lock); the operation thread runs
// the engine and sets the phase; the main thread reads the phase, the work state, the run feedback
// (it guards itself) and the last status (published under the schedule's lock) meanwhile. The
// destructor must not run on the job's own operation thread: it joins that thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/jobs/CApplicationFeedback.h"
#include "engine/runs/CBackup.h"
#include "engine/runs/CBackupThreads.h"
#include "engine/kit/COutwardFeedback.h"
#include "engine/kit/CStatistic.h"
#include "engine/walk/CNodeFolderProcessor.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/threads.h"

class CBackupStorages;
class CUserAction;

// What the running operation of a job is doing.
enum EJobPhase : int32_t {
  jobPhase_idle = 0,
  jobPhase_estimateBackup = 1,
  jobPhase_backup = 2,
  jobPhase_estimateRestore = 3,
  jobPhase_restore = 4,
  jobPhase_estimateDelete = 5,
  jobPhase_delete = 6,
  jobPhase_verify = 7,
  jobPhase_info = 8,
};

// The work the scheduler or the user asked of a job; also the number of the operation its thread runs.
enum EScheduleWork : int32_t {
  schedule_nothing = 0,
  schedule_deleteandbackup = 1,
  schedule_backup = 2,
  schedule_restore = 3,
  schedule_delete = 4,
  schedule_verify = 5,
  schedule_info = 6,
};

// Whether a job works.
enum EWorkState : int32_t {
  work_nothing = 0,
  work_working = 1,
  work_restart = 2,
};

// The name of a scheduled-work value: "schedule_nothing" … "schedule_info", any other value
// "schedule_not_defined". Any thread.
const char* scheduleWorkName(int32_t work);
// The name of a work state: "work_nothing", "work_working", "work_restart", any other value
// "schedule_work_not_defined". Any thread.
const char* workStateName(int32_t state);

class CBackupOutward : public CBackup {
 public:
  // A job with every setting at its default: no name, no storage, the default schedule, idle, no
  // thread. Its feedback keeps the job's log in "~/Library/Logs/Quorvel" under the job's name.
  CBackupOutward();
  // Stops and joins a running operation thread first (its stop request set while it is joined), then
  // frees the job's engine, feedback and everything else. Not on the job's own operation thread.
  ~CBackupOutward() override;

  // Always null: the job's own engine part runs no transactions.
  ITransOperExecutor* transOperExecutor() override;
  // The run feedback, for callers that hold the job through its CBackup base.
  virtual COperationFeedback* outwardFeedback();
  // The application the job reports to: m_pApplicationFeedback, which the job list sets to the
  // application's feedback; null when none is set. Any thread.
  CApplicationFeedback* applicationFeedback() const;

  // A copy of m_lastStatus taken under the schedule's lock, so that a window may read it while a run
  // publishes its own. Any thread.
  EErrorCode lastStatus();
  // How a run publishes its status: m_lastStatus becomes a copy of it under the schedule's lock. The
  // run works on a status of its own meanwhile, never on m_lastStatus. Any thread.
  void publishStatus(const EErrorCode& status);

  // The phase, the work and the work state are read by the main thread while the operation thread
  // writes them: each is an atomic 32-bit value.
  std::atomic<int32_t> m_phase{jobPhase_idle};             // EJobPhase
  std::atomic<int32_t> m_scheduledWork{schedule_nothing};  // EScheduleWork asked for and not yet started
  std::atomic<int32_t> m_workState{work_nothing};          // EWorkState
  CUserAction* m_pPendingCompletion = nullptr;     // a user's restore waiting to start; not owned
  CUserAction* m_pRunningCompletion = nullptr;     // the running restore's completion; not owned
  TString m_initiator;                             // "Scheduler" or "User"
  COutwardFeedback m_runFeedback;
  CStatistic m_statistic;
  CNodeFolderProcessor m_folderProcessor;          // what m_engine's workers do with each folder
  CBackupThreads m_engine;                         // runs the job's operations; reports to m_runFeedback
  CBackupStorages* m_pStorages = nullptr;          // the job list's storage table; not owned
  // The result of the last run, as the run published it (cleared as it starts, its outcome as it ends);
  // while a run may go, it is read through lastStatus.
  EErrorCode m_lastStatus;
  std::atomic<int32_t> m_runningOperation{schedule_nothing};  // EScheduleWork value of the operation thread
  SThreadHandle* m_pThread = nullptr;              // the operation thread; owned
};
