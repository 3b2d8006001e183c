// What one backup engine holds for its operations: the job's settings (name, storage entry, selections,
// schedule, options, thread number and flags), its local and storage file systems, the change list,
// the folder sizes and the volume monitor of the job, the state an interrupted walk leaves, the
// feedback and statistics the operations report to, and the guard that keeps two operations from
// running at once. The operations are CBackup's (engine/runs); the worker threads of a walk
// (CBackupWorkers) and the folder processors read and fill this state of the engine they serve.
//
// Threads: one operation at a time; the change list, the monitor, the sizes and the continue state
// are shared with the workers and the monitor's event thread under their own locks. The feedback
// pointers are set only while no operation runs.
#pragma once

#include <cstdint>

#include "engine/kit/CBackupOption.h"
#include "engine/kit/CBackupSchedule.h"
#include "engine/kit/CFolderSizes.h"
#include "engine/kit/CMatchList.h"
#include "engine/kit/CStatistic.h"
#include "engine/kit/IStoragePasswords.h"
#include "engine/records/SContinue.h"
#include "engine/records/continuefile.h"
#include "engine/txn/SRunContext.h"
#include "filesystem/CChangeMonitor.h"
#include "filesystem/CFolderChanges.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/CTyCriticalSection.h"

class CCalculate;
class COperationFeedback;
class ITransOperExecutor;

// The reentrancy guard of an engine.
class CGuardReentrant {
 public:
  CTyCriticalSection m_lock;
  bool m_bentered = false;
};

class CEngineState {
 public:
  // Every member empty or at its default; neither pointer is owned.
  CEngineState(COperationFeedback* feedback, CStatistic* statistic) : m_pStatistic(statistic), m_pFeedback(feedback) {}
  virtual ~CEngineState() = default;
  CEngineState(const CEngineState&) = delete;
  CEngineState& operator=(const CEngineState&) = delete;

  // The parallel executor of transaction steps; null here (steps run on the calling thread).
  virtual ITransOperExecutor* transOperExecutor();
  // The SHA-256 engine of the operation: here the process-wide one.
  virtual CCalculate* calculator();

  // This engine's continue state, local file system, hash engine, feedback, job name, options and
  // selections (the restore list for a restore), for the continue-file functions.
  SContinueScope continueScope();

  CMatchList m_restoreList;                    // the items a restore works on
  CLocalFileSystem m_localFileSystem;          // the job's own local file system
  // The file system of the backed-up tree when it is not m_localFileSystem (a test's fixed view of a
  // folder); not owned. sourceFileSystem() answers the one in use.
  CBaseFileSystem* m_pSourceFileSystem = nullptr;
  CBaseFileSystem* sourceFileSystem() { return m_pSourceFileSystem ? m_pSourceFileSystem : &m_localFileSystem; }
  // The file system a restore writes its target through, and the engine its continue files, when it
  // is not m_localFileSystem (a test's fault layer over both); not owned. targetFileSystem() answers
  // the one in use.
  CBaseFileSystem* m_pTargetFileSystem = nullptr;
  CBaseFileSystem* targetFileSystem() { return m_pTargetFileSystem ? m_pTargetFileSystem : &m_localFileSystem; }
  // The context of a run of the mode (EBackupOperation) on this engine: its local side is the backed-up
  // tree for a backup (sourceFileSystem()), the target's for a restore (targetFileSystem()), the local
  // file system otherwise; its selection the backup selection, for a restore the restore list.
  SRunContext runContext(int32_t mode);
  CBaseFileSystem* m_pStorageFileSystem = nullptr;  // owned; made by resetStorageFileSystem
  TString m_name;                              // the job's name
  TString m_storageUrl;                        // identifies the job's storage entry in the job list
  CMatchList m_backupSelection;                // the items to back up and the exclusions
  CMatchList m_restoreSelection;               // the restore selection as the job list file stores it
  CBackupSchedule m_schedule;
  CStatistic* m_pStatistic;                    // counters of the running operation (not owned)
  platform::CTimeSource* m_pTime = nullptr;    // the source of the run's waits; null: the process's (not owned)
  CBackupOption m_option;
  int32_t m_threadNumber = -1;                 // worker threads asked for; -1: none
  uint32_t m_jobFlags = 0;                     // bit 0: small files and folders go into zip files
  CFolderChanges m_folderChanges;              // change list for the next run
  CFolderSizes m_folderSizes;                  // sizes below the small-folder limit from an estimate
  CFolderModes m_folderModes;                  // the folder modes a restore owes until its walk is over
  CMacMonitor m_monitor;                       // watches the source volumes
  COperationFeedback* m_pFeedback;             // not owned
  // The application's feedback as the runs see it (a job's is the whole CApplicationFeedback,
  // CBackupOutward::applicationFeedback); not owned; set by the job list.
  IStoragePasswords* m_pApplicationFeedback = nullptr;
  CGuardReentrant m_guard;
  SContinue m_continue;                        // the state an interrupted walk leaves
};
