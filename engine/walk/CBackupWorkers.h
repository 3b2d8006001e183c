// The worker pool of a multi-threaded backup engine: worker threads that walk a folder tree in parallel
// and execute single transaction steps for other threads. The pool serves one engine, whose state
// (CEngineState: options, file systems, change list, continue state) its workers read and fill; the
// engine (CBackupThreads) holds the pool and hands it its walk's operations.
//
// Every folder to process is an entry of the shared next-item tree; each worker takes one entry,
// processes that folder for the run's mode through the folder processor, and puts the folder's
// sub-folders back into the tree. Deeper folders are taken first, so a folder's sub-folders are only
// visible once the folder itself succeeded. When a folder fails for good, no new folder is taken: the
// rest of the walk and the failed folder go into the continue state, so that a later run can resume.
//
// A run: queue the start folder (copyFolder) and startThreads, or continueFolder from a continue state;
// then finishThreads, which waits for the walk's end, joins the workers and hands the run's failure and
// remainder back.
//
// Threads: startThreads, continueFolder and finishThreads run on the operation's thread, one at a time;
// copyFolder, dispatchOperation and collectOperations on any thread. m_threadsLock guards the queue, the
// busy flags, the activity times, the dispatch records and m_status.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "engine/walk/CEngineState.h"
#include "engine/records/continuefile.h"
#include "engine/txn/ITransOperExecutor.h"
#include "engine/records/CNextItemTree.h"
#include "engine/records/SContinue.h"
#include "foundation/CTyEvent.h"
#include "foundation/threads.h"

class CBackupWorkers;

// One attempt at one folder: what the worker hands the folder processor and what it gives back.
struct SFolderWork {
  int32_t m_depth = 0;           // components of the destination's path
  TString m_sourcePath;
  TString m_destinationPath;     // with the storage's prefix (a URL), or a plain path
  TString m_restorePath;
  TString m_nodeFileName;
  int64_t m_carry = -1;          // the entry's folder time, handed on unchanged
  uint8_t m_mark = 0;            // the entry's folder existence
  CNextItemTree m_nextItem;      // out: the sub-folders to visit
  bool m_bcommitted = false;     // out: a transaction of the folder was committed in this attempt
  // out: the statistics of the attempt's selected stage (0: none; 1 backup, 2 deletion, 3 verification)
  int32_t m_stage = 0;
  int64_t m_bytes = 0, m_volume = 0, m_files = 0, m_folders = 0, m_nodeFiles = 0;
};

// What a worker does with one folder in each mode. The node tree provides the real one; tests provide
// their own. Called on worker threads, for different folders at once.
class IFolderProcessor {
 public:
  virtual ~IFolderProcessor() = default;
  // Processes the folder of `work` for the mode (0 backup or estimate, 1 restore, 2 deletion of
  // generations, 3 verification) and puts its sub-folders into work.m_nextItem. A failure of the
  // folder's own steps fails the folder; a checksum failure (m_bChecksum) of a backup may be retried.
  virtual void processFolder(CEngineState& engine, int32_t mode, SFolderWork& work, EErrorCode& status) = 0;
  // Whether the source folder of a saved entry still exists as a folder (the resume of an interrupted
  // walk drops entries that do not): for a backup the entry's source path, for a restore the entry's
  // folder on the storage. Here: the engine's local file system for a backup, the storage file system
  // for a restore; deletions and verifications keep every entry.
  virtual void statSourceFolder(CEngineState& engine, int32_t mode, const TString& sourcePath, bool& isFolder,
                                EErrorCode& status);
};

// One transaction step handed to a worker.
struct CTransOperThread {
  CTransOper* m_operation = nullptr;  // null: the record is free
  const STransStep* m_step = nullptr; // the walk's step record (the walk keeps it until it collects)
  ETransOperPhase m_phase = phase_execute;
  EErrorCode m_status;
  CTyEvent m_done;
  bool m_running = false;
  bool m_finished = false;
  bool m_bowned = false;  // m_owner is set
  pthread_t m_owner{};    // the thread that handed the step out
};

class CBackupWorkers : public ITransOperExecutor {
 public:
  static constexpr int32_t kMaxThreads = 100;
  // The depth at which a deletion pass refuses a folder.
  static constexpr int32_t kMaxDeletionDepth = 50;

  // engine: the state of the engine the pool serves, which outlives it; processor: not owned; may be
  // set later through m_pFolderProcessor, before a run.
  CBackupWorkers(CEngineState& engine, IFolderProcessor* processor = nullptr);
  // Finishes workers still running.
  ~CBackupWorkers() override;
  CBackupWorkers(const CBackupWorkers&) = delete;
  CBackupWorkers& operator=(const CBackupWorkers&) = delete;

  // Takes the run over from the continue state: the operation code, the options (the running storage
  // location, user and passwords, encryption key and verification map kept), the counters, the change
  // list, the sizes and the monitor's state. With restoreOnly that is all. Otherwise every saved entry
  // whose source is still a folder is queued (the others are dropped), the progress is reported, and
  // the workers start. Failures: "cannot start threads in CBackupThreads because they have already been
  // started"; a failed look-up with "cannot continue operation, " in front (the workers do not start).
  void continueFolder(bool restoreOnly, EErrorCode& status, COperationFeedback* feedback);
  // Queues one folder and wakes every worker. Any thread.
  void copyFolder(const TString& sourcePath, const TString& destinationPath, const TString& restorePath,
                  const TString& nodeFileName, int64_t carry, uint8_t mark, EErrorCode& status);
  // Starts the workers for a run of the mode: the job's thread number when it is 1 or more, else one per
  // kind of storage (workerCountFor), at most 99; writes "operation thread number set to %i" (level 1).
  // Only workers that really started count; when none starts: "cannot start threads in CBackupThreads".
  void startThreads(EErrorCode& status, COperationFeedback* feedback, int32_t mode);
  // Waits for the walk's end, joins the workers and empties the queue. `unfinished`: some folder was
  // left, and the run was copied into the continue state (not when a storage folder was missing, the
  // estimate-required flag). The run's merged failure is added to status; otherwise it is cleared.
  // Failure: "cannot finish threads in CBackupThreads because they are already finished".
  void finishThreads(bool& unfinished, EErrorCode& status);

  bool dispatchOperation(ETransOperPhase phase, CTransOper* operation, const STransStep& step) override;
  void collectOperations(bool waitAll, EErrorCode& status) override;

  // The workers for a job thread number and a storage's type(): the thread number when it is 1 or more,
  // else the type (a local disk 1, a cloud 3, ..., another computer 15); 100 or more become 99.
  static int32_t workerCountFor(int32_t threadNumber, int32_t storageType);

  CEngineState& m_engine;                 // the engine served (not owned)
  IFolderProcessor* m_pFolderProcessor;   // not owned
  CNextItemTree m_nextItems;              // the shared queue of the walk
  CTyCriticalSection m_threadsLock;
  int32_t m_threadCount = kMaxThreads;
  bool m_started = false;
  SThreadHandle* m_threads[kMaxThreads] = {};
  CTyEvent m_wakeEvents[kMaxThreads];
  bool m_busy[kMaxThreads] = {};
  int64_t m_lastActive[kMaxThreads];
  CTyEvent m_allIdle;
  std::atomic<bool> m_stop{false};
  EErrorCode m_status;
  int32_t m_mode = operationBackup;
  bool m_unfinished = false;
  CTransOperThread m_steps[kMaxThreads];

 private:
  struct SStart {
    CBackupWorkers* m_pool;
    int32_t m_index;
  };
  static void* workerEntry(void* start);
  void workerThread(int32_t index);
  void runStep(CTransOperThread& step);
  void processFolder(int32_t index, const STakenItem& taken);
  void folderSucceeded(int32_t index, SFolderWork& work);
  void folderFailed(const STakenItem& taken, uint8_t mark, const EErrorCode& status);
  void wakeAll();
  COperationFeedback* m_pRunFeedback = nullptr;
};

// Copies the other change list into `target` (emptied first), under both lists' tree locks; each record
// is read under its folder's (or the root's) lock and the target's. The locks of the two lists are
// taken in the order of their addresses, so copies in both directions never wait for each other. Any
// thread.
void copyFolderChanges(CFolderChanges& target, CFolderChanges& source);
