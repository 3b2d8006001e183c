/*
 * Picks the next due work of a job list and launches it on the job's own thread.
 * startScheduledWork walks the kinds of work in order of precedence, asks firstWithWork or
 * fewestFailures for a candidate, and passes it to startRun, where every start ends up. startRun
 * moves the job from idle to working, prepares its engine copy and launches the thread body for
 * that kind. The run itself later sets the job idle again, and the next startRun joins the
 * finished thread. A failure count of -1 in the schedule marks a run the user asked for.
 */
#include "engine/jobs/CWorkDispatcher.h"

#include "engine/jobs/CBackupList.h"
#include "engine/jobs/jobruns.h"

namespace {

// The default text serves both the plain backup and the delete-and-backup.
const char* alreadyRunning(int32_t kind) {
  switch (kind) {
    case schedule_restore: return "cannot restore: it is already running";
    case schedule_delete: return "cannot delete: it is already running";
    case schedule_verify: return "cannot verify: it is already running";
    default: return "cannot create backup: it is already running";
  }
}

// The lock covers this one read, because job threads record their results in the same schedule.
int32_t failureCount(CBackupOutward& job, bool verify) {
  CTyLockGuard guard(job.m_schedule.m_lock);
  return verify ? job.m_schedule.m_verifyFailures : job.m_schedule.m_backupFailures;
}

void setFailureCount(CBackupOutward& job, bool verify, int32_t count) {
  CTyLockGuard guard(job.m_schedule.m_lock);
  (verify ? job.m_schedule.m_verifyFailures : job.m_schedule.m_backupFailures) = count;
}

// Storage is not checked here, so restores and deletions start even when the job's storage is not
// listed.
CBackupOutward* firstWithWork(CBackupList& list, int32_t work) {
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_scheduledWork == work) return &job;
  }
  return nullptr;
}

}  // namespace

// startRun indexes this table directly with the kind, so the order must follow the EScheduleWork
// values: slot 3, for example, must stay the restore body.
CWorkDispatcher::CWorkDispatcher()
    : m_entries{nullptr,          deleteAndBackupThreadProc, backupThreadProc, restoreThreadProc,
                deleteThreadProc, verifyThreadProc,          infoThreadProc} {}

CWorkDispatcher* CWorkDispatcher::processDispatcher() {
  static CWorkDispatcher* s_dispatcher = new CWorkDispatcher();
  return s_dispatcher;
}

void CWorkDispatcher::startScheduledWork(CBackupList& list, EErrorCode& status) {
  status.clear();
  // Information requests never wait for other jobs; a working job's request is dropped.
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_scheduledWork != schedule_info) continue;
    if (job.m_workState != work_nothing) {
      job.m_scheduledWork = schedule_nothing;
      continue;
    }
    startRun(list, job, schedule_info, status);
    if (status.isFailure()) return;
  }
  // An information run started just above has made its job work_working, so while it lasts this
  // check also holds back all other work.
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_workState == work_working || job.m_workState == work_restart) return;
  }
  if (list.m_pApplicationFeedback && list.m_pApplicationFeedback->isAnyBackupRunning()) return;

  if (CBackupOutward* job = firstWithWork(list, schedule_restore)) {
    startRun(list, *job, schedule_restore, status);
    return;
  }
  for (CBackupOutward& job : list.m_jobs) {
    // The -1 is replaced by 0 before the start, so that a later pass does not take the same
    // request for a new one. No storage look-up is made for such a request.
    if (job.m_scheduledWork == schedule_verify && failureCount(job, true) == -1) {
      setFailureCount(job, true, 0);
      startVerify(list, job, status);
      return;
    }
  }
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_scheduledWork == schedule_deleteandbackup && failureCount(job, false) == -1) {
      setFailureCount(job, false, 0);
      startDeleteAndBackup(list, job, status);
      return;
    }
  }
  if (CBackupOutward* job = fewestFailures(list, schedule_verify, true, status)) {
    // The comparison is signed, so a negative count beats 0; it is raised to 0 before the run adds
    // its own result.
    if (failureCount(*job, true) < 0) setFailureCount(*job, true, 0);
    startVerify(list, *job, status);
    return;
  }
  // A null job means either that none is due or that a look-up failed; only the status tells them
  // apart, and a failure must not fall through to lower work.
  if (status.isFailure()) return;
  if (CBackupOutward* job = firstWithWork(list, schedule_delete)) {
    startRun(list, *job, schedule_delete, status);
    return;
  }
  if (CBackupOutward* job = fewestFailures(list, schedule_deleteandbackup, false, status)) {
    if (failureCount(*job, false) < 0) setFailureCount(*job, false, 0);
    startDeleteAndBackup(list, *job, status);
    return;
  }
  if (status.isFailure()) return;
  for (CBackupOutward& job : list.m_jobs) {
    if (job.m_scheduledWork != schedule_backup) continue;
    bool listed = false;
    list.hasStorageOfBackup(job.m_name, listed, status);
    if (status.isFailure()) return;
    if (!listed) continue;
    startRun(list, job, schedule_backup, status);
    return;
  }
  status.clear();
}

// The first pass finds the smallest count, the second returns the first job that has it. With
// counts 2, 0, 0 the smallest is 0 and the second job is chosen.
CBackupOutward* CWorkDispatcher::fewestFailures(CBackupList& list, int32_t work, bool verify, EErrorCode& status) {
  bool any = false;
  int32_t fewest = 0;
  for (CBackupOutward& job : list.m_jobs) {
    bool listed = false;
    list.hasStorageOfBackup(job.m_name, listed, status);
    if (status.isFailure()) return nullptr;
    if (!listed || job.m_scheduledWork != work) continue;
    const int32_t count = failureCount(job, verify);
    if (!any || count < fewest) fewest = count;
    any = true;
  }
  if (!any) return nullptr;
  for (CBackupOutward& job : list.m_jobs) {
    bool listed = false;
    list.hasStorageOfBackup(job.m_name, listed, status);
    if (status.isFailure()) return nullptr;
    if (listed && job.m_scheduledWork == work && failureCount(job, verify) == fewest) return &job;
  }
  return nullptr;
}

void CWorkDispatcher::startDeleteAndBackup(CBackupList& list, CBackupOutward& job, EErrorCode& status) {
  startRun(list, job, schedule_deleteandbackup, status);
}

void CWorkDispatcher::startVerify(CBackupList& list, CBackupOutward& job, EErrorCode& status) {
  startRun(list, job, schedule_verify, status);
}

// Only this job's own state is checked here; the rule that no other job works is kept by
// startScheduledWork, so direct callers of startVerify and startDeleteAndBackup bypass it.
void CWorkDispatcher::startRun(CBackupList& list, CBackupOutward& job, int32_t kind, EErrorCode& status) {
  if (job.m_workState != work_nothing) {
    status.setFailure(TString(alreadyRunning(kind)));
    return;
  }
  if (job.m_pThread) {
    // The run has ended (work_nothing): the join waits at most for the thread's last steps.
    joinThread(job.m_pThread);
    job.m_pThread = nullptr;
  }
  // Must be set before the thread starts: the run sets work_nothing at its end, and a later write
  // here could leave a finished job looking busy.
  job.m_workState = work_working;
  job.m_scheduledWork = schedule_nothing;
  job.m_runningOperation = kind;
  job.m_runFeedback.m_stopRequest = false;
  CBackup::copySettings(&job.m_engine, &job);
  // Cleared after the copy, so the engine's copy still carries them for this run.
  switch (kind) {
    case schedule_deleteandbackup:
      job.m_option.m_copyOption.m_bfullScanRequested = false;
      job.m_option.m_deleteOption.m_bfullScanRequested = false;
      break;
    case schedule_delete: job.m_option.m_deleteOption.m_bfullScan = false; break;
    case schedule_backup: job.m_option.m_copyOption.m_bfullScan = false; break;
    default: break;
  }
  // The run finds its storage entry through this pointer and ends at once without one. The list's
  // entries are shared, not copied, so they must outlive the run.
  job.m_pStorages = &list.m_storages;
  if (kind != schedule_backup && kind != schedule_deleteandbackup) job.m_pRunningCompletion = job.m_pPendingCompletion;
  SThreadHandle* thread = m_startThread(m_entries[kind], &job);
  if (!thread) {
    // Nothing runs: the job must not look busy for ever, and the work waits for the next call.
    job.m_workState = work_nothing;
    job.m_scheduledWork = kind;
    status.setFailuref("cannot start operation thread for %s", job.m_name.c_str());
    return;
  }
  // Kept so that the next start can join this thread.
  job.m_pThread = thread;
  status.clear();
}
