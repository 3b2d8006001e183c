/*
 * Walks a tree with a pool of threads and lends idle ones to transactions for single operations.
 * Folders enter a queue through copyFolder or continueFolder; each worker takes one, passes it to
 * the folder processor and puts the subfolders found back into the queue. finishThreads waits
 * until no worker is busy and joins them. m_threadsLock guards the queue, the busy flags and the
 * operation slots. After a failure no new folder is taken: what remains moves to
 * m_engine.m_continue, from which continueFolder can resume the walk.
 */
#include "engine/walk/CBackupWorkers.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>

#include "engine/format/storageformat.h"
#include "engine/txn/CTransOper.h"
#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CBaseFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CReconnect.h"
#include "foundation/messagelevels.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"

namespace {

// Holds the same lock of two copies of the run's state (change lists, monitors, size lists), taken in
// the order of their addresses, so that copies in both directions never wait for each other.
class CLockPair {
 public:
  // The arguments must be two different locks; given the same one twice, the constructor would
  // lock it twice.
  CLockPair(CTyCriticalSection& a, CTyCriticalSection& b) : m_first(&a < &b ? a : b), m_second(&a < &b ? b : a) {
    m_first.lock();
    m_second.lock();
  }
  ~CLockPair() {
    m_second.unlock();
    m_first.unlock();
  }
  // A copy would release both locks a second time.
  CLockPair(const CLockPair&) = delete;
  CLockPair& operator=(const CLockPair&) = delete;

 private:
  CTyCriticalSection& m_first;
  CTyCriticalSection& m_second;
};

// Both trees' tree locks are held; each folder's records are copied under its lock and the target's.
void copyChangesFolder(SChangesFolder& target, SChangesFolder& source) {
  {
    // The inner block frees this level's locks before the recursion, so one pair of folder locks
    // is held at a time, whatever the depth.
    CLockPair folders(target.m_lock, source.m_lock);
    target.m_nodes = source.m_nodes;
  }
  for (auto& entry : source.m_folders) copyChangesFolder(target.m_folders[entry.m_key], entry.m_value);
}

void copyMonitorState(CChangeMonitor& target, CChangeMonitor& source) {
  {
    // Released before the collected changes are copied, since that copy takes the tree locks of
    // its own.
    CLockPair monitors(target.m_lock, source.m_lock);
    target.m_startEvents = source.m_startEvents;
    target.m_handledDevices = source.m_handledDevices;
    target.m_lastEvents = source.m_lastEvents;
    target.m_skippedItemFolders = source.m_skippedItemFolders;
  }
  copyFolderChanges(target.m_collectedChanges, source.m_collectedChanges);
}

void copySizes(CFolderSizes& target, CFolderSizes& source) {
  target.clear();
  CLockPair lists(target.m_lock, source.m_lock);
  target.copy(source);
}

// The status is dropped: the value only ranks workers by how recently they were active.
int64_t now() {
  EErrorCode status;
  return getTickFromEpoch(status);
}

}  // namespace

void copyFolderChanges(CFolderChanges& target, CFolderChanges& source) {
  // Copying onto itself must stop here, because the clear below would wipe the source as well.
  if (&target == &source) return;
  target.clear();
  CLockPair trees(target.m_treeLock, source.m_treeLock);
  {
    // Locks nest as tree, then root; the root pair is released before the folder locks are taken.
    CLockPair roots(target.m_rootLock, source.m_rootLock);
    target.m_root = source.m_root;
  }
  target.m_fullChange = source.m_fullChange;
  target.m_eventNumbers = source.m_eventNumbers;
  copyChangesFolder(target.m_folder, source.m_folder);
}

void IFolderProcessor::statSourceFolder(CEngineState& engine, int32_t mode, const TString& sourcePath,
                                        bool& isFolder, EErrorCode& status) {
  // The answer stays true without a lookup for modes other than backup and restore, and when there
  // is no file system to ask.
  isFolder = true;
  status.clear();
  CBaseFileSystem* fileSystem = nullptr;
  if (mode == operationBackup) fileSystem = engine.sourceFileSystem();
  if (mode == operationRestore) fileSystem = engine.m_pStorageFileSystem;
  if (!fileSystem) return;
  SNode node;
  bool exists = false;
  fileSystem->statNode(sourcePath, node, exists, status);
  // A missing node gives false with a successful status, so the caller can tell a folder that is
  // gone from a lookup that failed.
  isFolder = status.isSuccess() && exists && node.type == node_folder;
}

// Without a thread number of at least 1 the storage's type value serves as the count. The result
// lies between 1 and kMaxThreads - 1: 0 threads with type 1 gives 1, and a request of kMaxThreads
// gives one less.
int32_t CBackupWorkers::workerCountFor(int32_t threadNumber, int32_t storageType) {
  int32_t count = threadNumber >= 1 ? threadNumber : storageType;
  if (count >= kMaxThreads) count = kMaxThreads - 1;
  return std::max(count, 1);
}

CBackupWorkers::CBackupWorkers(CEngineState& engine, IFolderProcessor* processor)
    : m_engine(engine), m_pFolderProcessor(processor) {
  // -1 stands for never active and ranks below every real tick.
  for (int64_t& active : m_lastActive) active = -1;
}

CBackupWorkers::~CBackupWorkers() {
  // The threads use this object, so it must outlive them. This can block until the walk has ended,
  // and its result is lost; call finishThreads first to learn it.
  if (m_started) {
    bool unfinished = false;
    EErrorCode status;
    finishThreads(unfinished, status);
  }
}

// Called with m_threadsLock held. All workers are woken, not a chosen one; each checks again under
// the lock whether there is work for it.
void CBackupWorkers::wakeAll() {
  for (int32_t i = 0; i < m_threadCount && i < kMaxThreads; ++i) m_wakeEvents[i].set();
}

void CBackupWorkers::copyFolder(const TString& sourcePath, const TString& destinationPath, const TString& restorePath,
                                const TString& nodeFileName, int64_t carry, uint8_t mark, EErrorCode& status) {
  m_threadsLock.lock();
  // Allowed before the start too: a new worker looks into the queue before it first sleeps.
  m_nextItems.setNextItem(sourcePath, destinationPath, restorePath, nodeFileName, carry, mark);
  if (m_started) wakeAll();
  m_threadsLock.unlock();
  status.clear();
}

void CBackupWorkers::startThreads(EErrorCode& status, COperationFeedback* feedback, int32_t mode) {
  if (m_started) {
    status.setFailure("cannot start threads in CBackupThreads because they have already been started");
    return;
  }
  m_stop = false;
  m_status.clear();
  // Left set from an earlier run, this event would let finishThreads go on while the new walk is
  // still working.
  m_allIdle.reset();
  m_mode = mode;
  m_unfinished = false;
  m_pRunFeedback = feedback ? feedback : m_engine.m_pFeedback;
  m_engine.m_continue.m_lock.lock();
  // Every start empties the saved state, so continueFolder has to take all it needs from it before
  // it calls this method.
  m_engine.m_continue.reset();
  m_engine.m_continue.m_lock.unlock();

  const int32_t storageType = m_engine.m_pStorageFileSystem ? m_engine.m_pStorageFileSystem->type() : 1;
  const int32_t wanted = workerCountFor(m_engine.m_threadNumber, storageType);
  if (m_pRunFeedback) m_pRunFeedback->messagef(kLevelDetail, "operation thread number set to %i", wanted);

  // Held until all threads are created, so a new worker cannot look for work before m_threadCount
  // and m_started have their final values.
  m_threadsLock.lock();
  for (int32_t i = 0; i < kMaxThreads; ++i) {
    m_wakeEvents[i].reset();
    m_busy[i] = false;
    m_lastActive[i] = -1;
    CTransOperThread& step = m_steps[i];
    step.m_operation = nullptr;
    step.m_done.reset();
    step.m_running = step.m_finished = false;
    step.m_bowned = false;
  }
  // Only workers that really run are counted: a worker that never started would look idle to the
  // dispatcher and could never report the walk's end.
  int32_t started = 0;
  m_threadCount = 0;
  for (int32_t i = 0; i < wanted; ++i) {
    // The record passes to the new thread, which deletes it; it is deleted here only if no thread
    // came up. The index is the number started so far, which keeps slots dense: of 4 wanted with
    // the second failing, workers 0, 1 and 2 run.
    SStart* start = new SStart{this, started};
    m_threadCount = started + 1;
    SThreadHandle* handle = startThread(&CBackupWorkers::workerEntry, start);
    if (!handle) {
      delete start;
      m_threadCount = started;
      continue;
    }
    m_threads[started++] = handle;
  }
  m_threadCount = started;
  // A smaller pool than wanted is still a success; only a pool of none is a failure.
  m_started = started > 0;
  m_threadsLock.unlock();
  if (started == 0) {
    status.setFailure("cannot start threads in CBackupThreads");
    return;
  }
  logMessage(kTraceStep, "started %i operation threads of %i", started, wanted);
  status.clear();
}

void CBackupWorkers::finishThreads(bool& unfinished, EErrorCode& status) {
  unfinished = false;
  if (!m_started) {
    status.setFailure("cannot finish threads in CBackupThreads because they are already finished");
    return;
  }
  // Set by the worker that finds nothing to do while no other is busy. That also happens after a
  // failure, once the folders in progress are done.
  m_allIdle.wait(-1);
  for (int32_t i = 0; i < m_threadCount; ++i) {
    // Set before the wake: a worker woken first could find the flag still false, go back to sleep
    // and leave the join waiting for ever.
    m_stop = true;
    m_threadsLock.lock();
    wakeAll();
    m_threadsLock.unlock();
    if (m_threads[i]) joinThread(m_threads[i]);
    m_threads[i] = nullptr;
  }
  m_threadsLock.lock();
  m_nextItems.clear();
  m_nextItems.m_locationPrefix = TString();
  m_started = false;
  const EErrorCode runStatus = m_status;
  const bool runUnfinished = m_unfinished;
  m_threadsLock.unlock();

  // The state for a later continuation is saved only when folders were left over and the run did
  // not end because an estimate is required.
  if (!runStatus.m_bEstimateRequired && runUnfinished) {
    unfinished = true;
    m_engine.m_continue.m_lock.lock();
    m_engine.m_continue.m_mode = m_mode;
    m_engine.m_continue.m_option = m_engine.m_option;
    if (m_engine.m_pStatistic) m_engine.m_continue.m_statistic = *m_engine.m_pStatistic;
    copyMonitorState(m_engine.m_continue.m_monitor, m_engine.m_monitor);
    copyFolderChanges(m_engine.m_continue.m_folderChanges, m_engine.m_folderChanges);
    copySizes(m_engine.m_continue.m_folderSizes, m_engine.m_folderSizes);
    m_engine.m_continue.m_folderModes.copy(m_engine.m_folderModes);
    // The saved match list depends on the mode: the restore list or the backup selection. Other
    // modes copy neither.
    if (m_mode == operationRestore) m_engine.m_continue.m_matchList.copy(m_engine.m_restoreList);
    if (m_mode == operationBackup) m_engine.m_continue.m_matchList.copy(m_engine.m_backupSelection);
    m_engine.m_continue.m_lock.unlock();
  }
  if (runStatus.isFailure()) {
    status.add(runStatus);
  } else {
    status.clear();
  }
}

void CBackupWorkers::continueFolder(bool restoreOnly, EErrorCode& status, COperationFeedback* feedback) {
  if (m_started) {
    status.setFailure("cannot start threads in CBackupThreads because they have already been started");
    return;
  }
  m_threadsLock.lock();
  {
    // The running storage credentials and keys stay: the state holds no password, and a changed
    // password was refused by the continue decision already.
    CBackupOption restored;
    restored = m_engine.m_continue.m_option;
    restored.m_storageLocation = m_engine.m_option.m_storageLocation;
    restored.m_storageUser = m_engine.m_option.m_storageUser;
    restored.m_storagePassword = m_engine.m_option.m_storagePassword;
    restored.m_encryptionPassword = m_engine.m_option.m_encryptionPassword;
    restored.m_encryptionKey = m_engine.m_option.m_encryptionKey;
    restored.m_verifyOption.m_generations = m_engine.m_option.m_verifyOption.m_generations;
    m_engine.m_option = restored;
  }
  // Set before the entries are visited, because the mode decides below which path is checked as
  // the source.
  m_mode = m_engine.m_continue.m_mode;
  if (m_engine.m_pStatistic) m_engine.m_pStatistic->assign(m_engine.m_continue.m_statistic);
  copyFolderChanges(m_engine.m_folderChanges, m_engine.m_continue.m_folderChanges);
  copySizes(m_engine.m_folderSizes, m_engine.m_continue.m_folderSizes);
  m_engine.m_folderModes.copy(m_engine.m_continue.m_folderModes);
  copyMonitorState(m_engine.m_monitor, m_engine.m_continue.m_monitor);
  // Here the caller gets options, statistics and change lists back, but nothing is queued and no
  // thread starts.
  if (restoreOnly) {
    m_threadsLock.unlock();
    status.clear();
    return;
  }
  status.clear();
  const TString prefix = m_engine.m_continue.m_nextItem.m_locationPrefix;
  m_engine.m_continue.m_nextItem.forEach([&](const TString& path, const SNextItem& item) {
    // The visit goes through all entries, so after a failure the rest are passed over here and the
    // first failure is kept.
    if (status.isFailure()) return;
    const TString destination = nextItemDestination(prefix, path);
    bool isFolder = true;
    if (m_pFolderProcessor) {
      // A restore walks the storage: the folder it reads there is its source, while the entry's source
      // path names the backed-up tree.
      const TString& source = m_mode == operationRestore ? destination : item.m_sourcePath;
      m_pFolderProcessor->statSourceFolder(m_engine, m_mode, source, isFolder, status);
    }
    if (status.isFailure()) {
      status.addPrefix("cannot continue operation, ");
      return;
    }
    // A source that is gone or is no longer a folder is dropped without failing the continuation.
    // Without a folder processor nothing is checked and every entry is queued.
    if (!isFolder) return;
    logMessage(kTraceDetail, "continue src = %s dst = %s", item.m_sourcePath.c_str(), destination.c_str());
    m_nextItems.setNextItem(item.m_sourcePath, destination.isEmpty() ? TString("/") : destination,
                            item.m_restorePath, item.m_nodeFileName, item.m_folderTime, item.m_folderExistence);
  });
  // Must be released before startThreads, which takes the same lock.
  m_threadsLock.unlock();
  if (status.isFailure()) return;
  COperationFeedback* progress = feedback ? feedback : m_engine.m_pFeedback;
  if (progress && m_engine.m_pStatistic) {
    // Shows the volume handled before the interruption, so progress goes on from there and not
    // from zero.
    progress->progress(TString(), m_engine.m_pStatistic->m_process, 1);
    progress->setProgressValue(static_cast<uint64_t>(m_engine.m_pStatistic->m_process));
  }
  startThreads(status, feedback, m_mode);
}

// Offers an operation to the pool. False means that nothing was stored and the operation stays
// with the caller.
bool CBackupWorkers::dispatchOperation(ETransOperPhase phase, CTransOper* operation, const STransStep& step) {
  m_threadsLock.lock();
  bool idle = false;
  // An idle worker is required because the caller may itself be a busy one: if all were busy and
  // waited for their operations in collectOperations, nobody would be left to run them.
  for (int32_t i = 0; i < m_threadCount && !idle; ++i) idle = !m_busy[i];
  CTransOperThread* record = nullptr;
  if (idle && m_started) {
    for (int32_t i = 0; i < m_threadCount && !record; ++i)
      if (!m_steps[i].m_operation) record = &m_steps[i];
  }
  if (!record) {
    m_threadsLock.unlock();
    return false;
  }
  record->m_status.clear();
  record->m_operation = operation;
  // Only addresses are stored, so the operation and the step must stay alive until
  // collectOperations has released the slot.
  record->m_step = &step;
  record->m_phase = phase;
  record->m_done.reset();
  record->m_running = record->m_finished = false;
  // Several threads may dispatch at once; the owner lets each collect its own operations only.
  record->m_owner = pthread_self();
  record->m_bowned = true;
  wakeAll();
  m_threadsLock.unlock();
  return true;
}

// Gathers the results of operations dispatched by the calling thread and frees their slots.
// Without waitAll it takes those already finished and leaves the others in place. Each dispatch
// needs a later collect, or its slot stays taken.
void CBackupWorkers::collectOperations(bool waitAll, EErrorCode& status) {
  const pthread_t me = pthread_self();
  auto mine = [&](CTransOperThread& step) { return step.m_bowned && pthread_equal(step.m_owner, me) && step.m_operation; };
  if (waitAll) {
    for (int32_t i = 0; i < m_threadCount; ++i) {
      m_threadsLock.lock();
      const bool wait = mine(m_steps[i]);
      m_threadsLock.unlock();
      // Waits without the lock, since the worker needs it to mark the operation finished.
      if (wait) m_steps[i].m_done.wait(-1);
    }
  }
  status.clear();
  m_threadsLock.lock();
  for (int32_t i = 0; i < m_threadCount; ++i) {
    CTransOperThread& step = m_steps[i];
    if (mine(step) && step.m_finished && !step.m_running) {
      // Failures of several operations are joined in one status.
      status.add(step.m_status);
      step.m_operation = nullptr;
      step.m_finished = false;
      step.m_bowned = false;
    }
  }
  m_threadsLock.unlock();
}

void* CBackupWorkers::workerEntry(void* start) {
  SStart* record = static_cast<SStart*>(start);
  CBackupWorkers* engine = record->m_pool;
  const int32_t index = record->m_index;
  delete record;
  engine->workerThread(index);
  return nullptr;
}

// Runs without m_threadsLock. The slot's status is written before the worker marks it finished,
// and the dispatcher reads it only after that mark.
void CBackupWorkers::runStep(CTransOperThread& step) {
  EErrorCode status;
  runTransOperPhase(step.m_phase, *step.m_operation, *step.m_step, status);
  step.m_status = status;
}

void CBackupWorkers::workerThread(int32_t index) {
  // Every worker reaches the storage as it starts, so the pool's logins run at once instead of one
  // after another as the walk first hands each worker a folder. A failure is left to the worker's
  // first operation, which connects under the storage's retry policy.
  if (m_engine.m_pStorageFileSystem) {
    EErrorCode prepared;
    m_engine.m_pStorageFileSystem->prepareThread(prepared);
    if (prepared.isFailure()) logMessage(kTraceDetail, "worker %i not prepared: %s", index, prepared.m_message.c_str());
  }
  int yields = 0;
  while (!m_stop) {
    m_threadsLock.lock();
    // Give way to the idle worker that was active last, so warm connections get the new work.
    const uint32_t capabilities = m_engine.m_pStorageFileSystem ? m_engine.m_pStorageFileSystem->capabilities() : fs_localdisk;
    // At most 10 turns are given away in a row, so waiting folders are not held up by a worker
    // that stays asleep. If this worker was last active at tick 500 and an idle one at 900, this
    // one yields. The comparison is strict, so two workers that were never active (-1 each) do not
    // yield to each other. Local disks skip this.
    if (yields < 10 && (capabilities & fs_localdisk) == 0) {
      bool other = false;
      for (int32_t i = 0; i < m_threadCount && !other; ++i)
        other = i != index && !m_busy[i] && m_lastActive[i] > m_lastActive[index];
      if (other && (!m_nextItems.isEmpty())) {
        ++yields;
        m_threadsLock.unlock();
        sched_yield();
        continue;
      }
    }
    // Operations go before folders: a dispatcher may be waiting for one in the middle of its own
    // folder.
    CTransOperThread* step = nullptr;
    for (int32_t i = 0; i < m_threadCount && !step; ++i)
      if (m_steps[i].m_operation && !m_steps[i].m_running && !m_steps[i].m_finished) step = &m_steps[i];
    if (step) {
      step->m_running = true;
      m_busy[index] = true;
      m_threadsLock.unlock();
      runStep(*step);
      m_threadsLock.lock();
      // The flags and the event change under one hold of the lock, so a dispatcher woken by m_done
      // finds its slot finished.
      step->m_running = false;
      step->m_finished = true;
      m_lastActive[index] = now();
      step->m_done.set();
      m_threadsLock.unlock();
      yields = 0;
      continue;
    }
    // After a failure the queue moves to the saved state. Folders still in progress may add
    // subfolders later; the next worker to pass here moves those as well. The order of locks is
    // m_threadsLock, then the state's lock, as in folderFailed.
    if (m_status.isFailure() && !m_nextItems.isEmpty()) {
      m_engine.m_continue.m_lock.lock();
      m_engine.m_continue.m_nextItem.merge(m_nextItems);
      m_engine.m_continue.m_lock.unlock();
      m_unfinished = true;
      m_nextItems.clear();
      m_nextItems.m_locationPrefix = TString();
    }
    STakenItem taken;
    if (m_status.isSuccess() && m_nextItems.popNextItem(taken)) {
      // Marked busy in the same hold of the lock that took the folder, so no other worker can see
      // an empty queue and an idle pool while this folder is still to be done.
      m_busy[index] = true;
      m_threadsLock.unlock();
      processFolder(index, taken);
      yields = 0;
      continue;
    }
    // Cleared only here, when no work was found, and not right after a folder or an operation.
    // Subfolders are therefore already queued before the worker counts as idle, and the walk's end
    // is not reported too early.
    m_busy[index] = false;
    bool anyBusy = false;
    for (int32_t i = 0; i < m_threadCount && !anyBusy; ++i) anyBusy = m_busy[i];
    m_threadsLock.unlock();
    if (!anyBusy) m_allIdle.set();
    m_wakeEvents[index].wait(-1);
    yields = 0;
  }
}

void CBackupWorkers::processFolder(int32_t index, const STakenItem& taken) {
  COperationFeedback* feedback = m_pRunFeedback;
  int32_t attempt = 0;
  // A copy, because a repetition may have to weaken what is expected of the destination folder.
  uint8_t mark = taken.m_item.m_folderExistence;
  while (true) {
    // Created anew for each attempt, so the counts and subfolders gathered by a failed one are
    // dropped.
    SFolderWork work;
    work.m_depth = taken.m_depth;
    work.m_sourcePath = taken.m_item.m_sourcePath;
    work.m_destinationPath = taken.m_destinationPath;
    work.m_restorePath = taken.m_item.m_restorePath;
    work.m_nodeFileName = taken.m_item.m_nodeFileName;
    work.m_carry = taken.m_item.m_folderTime;
    work.m_mark = mark;
    EErrorCode status;
    // Only deletion has a depth limit. At kMaxDeletionDepth the folder fails before the processor
    // sees it.
    if (m_mode == operationDelete && work.m_depth >= kMaxDeletionDepth) {
      status.setFailuref("We are too deep in the subfolders: %i level (it may be infinite loop in the file system)",
                         work.m_depth);
    } else if (m_mode < operationBackup || m_mode > operationVerify) {
      status.clear();
    } else if (!m_pFolderProcessor) {
      status.setFailure("cannot process folder, no folder processor");
    } else {
      m_pFolderProcessor->processFolder(m_engine, m_mode, work, status);
    }

    if (m_mode == operationBackup) {
      // A commit is progress, so the attempts are counted from zero again.
      if (work.m_bcommitted) attempt = 0;
      // Only a checksum failure in a real backup with the verify_reupload option is repeated. An
      // estimate, a stop or another kind of failure goes straight to the end.
      if (!m_engine.m_option.m_bestimate && status.isFailure() && !status.isStopped() && status.m_bChecksum &&
          (m_engine.m_option.m_verifyMode & verify_reupload) && m_engine.m_pStorageFileSystem) {
        // The folder is repeated under the storage's "retransact" policy, waiting before every repetition.
        SReconnectAttempt retransact;
        retransact.category = reconnect_retransact;
        retransact.feedback = feedback;
        retransact.anyFailure = true;
        retransact.aroundRetries = true;
        retransact.waitEveryRetry = true;
        retransact.time = m_engine.m_pTime;
        retransact.dropConnection = [this, &mark] {
          // The failed attempt may have created the folder already, so the repetition must no
          // longer insist that it is absent.
          if (!isFlatNodesMode(m_engine.m_option.m_nodesMode) && mark == folder_shouldnotexist) mark = folder_maynotexist;
          EErrorCode scratch;
          m_engine.m_pStorageFileSystem->destroyThread(scratch);
        };
        retransact.announce = [&](const EErrorCode& failure, int32_t next, int32_t limit, int32_t) {
          if (feedback)
            feedback->messagef(kLevelDetail, "retransact folder %s, because of %s, attempt %i (%i)",
                               taken.m_destinationPath.c_str(), failure.m_message.c_str(), next, limit);
        };
        // Kept because afterFailure works on `status` itself. When it gives up, the folder's own
        // failure is put back; with any other outcome that does not repeat, the status it left
        // stands.
        EErrorCode failure = status;
        const EReconnectDecision decision =
            m_engine.m_pStorageFileSystem->reconnect().afterFailure(attempt, retransact, status);
        if (decision == reconnect_again) continue;
        if (decision == reconnect_fail) status = failure;
      }
      if (status.isSuccess() && !m_engine.m_option.m_bestimate && m_engine.m_pStorageFileSystem)
        m_engine.m_pStorageFileSystem->reconnect().recordAttempts(reconnect_retransact, attempt);
    }
    if (status.isSuccess()) {
      folderSucceeded(index, work);
    } else {
      folderFailed(taken, mark, status);
    }
    return;
  }
}

void CBackupWorkers::folderSucceeded(int32_t index, SFolderWork& work) {
  m_threadsLock.lock();
  // The worker is still marked busy here, so the walk cannot be taken for finished before its
  // subfolders are queued. They are merged even after another folder has failed, and then move on
  // to the saved state.
  m_nextItems.merge(work.m_nextItem);
  m_lastActive[index] = now();
  if (!work.m_nextItem.isEmpty()) wakeAll();
  m_threadsLock.unlock();
  logMessage(kTraceChange, "folder_size %s, size %lli process %lli", work.m_sourcePath.c_str(),
             static_cast<long long>(work.m_bytes), static_cast<long long>(work.m_volume));
  if (!m_engine.m_pStatistic || work.m_stage == 0) return;
  CStatistic& s = *m_engine.m_pStatistic;
  // Estimates have counters of their own, so they do not disturb the figures of a real run.
  if (m_engine.m_option.m_bestimate) {
    CStatistic::add(s.m_estimatedSize, work.m_bytes);
    CStatistic::add(s.m_estimatedProcess, work.m_volume);
    CStatistic::add(s.m_estimatedFileCount, work.m_files);
    CStatistic::add(s.m_estimatedFolderCount, work.m_folders);
    CStatistic::add(s.m_estimatedNodeFileCount, work.m_nodeFiles);
  } else {
    CStatistic::add(s.m_size, work.m_bytes);
    CStatistic::add(s.m_process, work.m_volume);
    CStatistic::add(s.m_fileCount, work.m_files);
    CStatistic::add(s.m_folderCount, work.m_folders);
    CStatistic::add(s.m_nodeFileCount, work.m_nodeFiles);
  }
}

void CBackupWorkers::folderFailed(const STakenItem& taken, uint8_t mark, const EErrorCode& status) {
  // A failed backup may have left the folder behind, so the saved entry must accept both cases
  // when the walk is continued.
  if (!isFlatNodesMode(m_engine.m_option.m_nodesMode) && m_mode == operationBackup && mark == folder_shouldnotexist)
    mark = folder_maynotexist;
  m_threadsLock.lock();
  m_engine.m_continue.m_lock.lock();
  // The top folder's empty destination is saved as "/", the same form continueFolder uses when it
  // queues an entry.
  const TString destination =
      taken.m_depth == 0 && taken.m_destinationPath.isEmpty() ? TString("/") : taken.m_destinationPath;
  m_engine.m_continue.m_nextItem.setNextItem(taken.m_item.m_sourcePath, destination, taken.m_item.m_restorePath,
                                    taken.m_item.m_nodeFileName, taken.m_item.m_folderTime, mark);
  m_engine.m_continue.m_lock.unlock();
  // Tells finishThreads to save the rest of the state too, without which the saved entry could not
  // be continued.
  m_unfinished = true;
  // From here on workers take no further folder; failures of folders still in progress are added
  // to the same status.
  m_status.add(status);
  m_threadsLock.unlock();
}
