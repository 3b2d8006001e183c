/*
 * Decides from each job's stored times and periods whether a verification or a backup is due, and
 * marks it as the job's scheduled work. schedule() fetches the process's list and runs the pass on
 * that list's own scheduler. The pass marks jobs one by one under their schedule locks and calls
 * the dispatcher once, after the last lock is released. A failing clock ends it before the
 * dispatcher; a dispatcher failure is only traced.
 */
#include "engine/jobs/CBackupListScheduler.h"

#include "engine/jobs/CBackupList.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"

namespace {

constexpr int64_t kBackupRetrySpacing = 600;
constexpr int64_t kVerifyRetrySpacing = 3600;

// now >= from + span, where a sum beyond the 64-bit range is never reached.
bool reached(int64_t now, int64_t from, int64_t span) {
  // From 1000 with a span of 600 this turns true at 1600. On overflow the sum is unusable and the
  // sign of the span decides: a positive one puts the due time beyond any clock value, a negative
  // one before all of them.
  int64_t due = 0;
  if (__builtin_add_overflow(from, span, &due)) return span < 0;
  return now >= due;
}

// runPass() calls this while it already holds the same lock, so the lock must let its owning
// thread enter again.
int64_t readLocked(CTyCriticalSection& lock, const int64_t& value) {
  CTyLockGuard guard(lock);
  return value;
}

TString fatalMessage(const char* what, const EErrorCode& status) {
  // The cast to int8_t prints the level as a signed byte: 0x10 appears as 16, 0xFF as -1.
  return TString("%s, error: %s (%i)", what, status.m_message.c_str(), static_cast<int>(static_cast<int8_t>(status.m_level)));
}

}  // namespace

void CBackupListScheduler::schedule() {
  EErrorCode status;
  CBackupList* list = CBackupList::instance(status);
  if (status.isFailure()) {
    IUiPort* port = list ? list->m_pUiPort : consoleUiPort();
    port->showErrorAndExit(TString("cannot load backup list"), fatalMessage("cannot load backup list", status));
    return;
  }
  list->m_scheduler.runPass();
}

void CBackupListScheduler::runPass() {
  EErrorCode status;
  for (CBackupOutward& job : m_pList->m_jobs) {
    CBackupSchedule& schedule = job.m_schedule;
    CTyLockGuard guard(schedule.m_lock);
    const int64_t now = getTickFromEpoch(status);
    if (status.isFailure()) {
      status.addPrefix("cannot schedule ");
      break;
    }
    const int64_t previousBackup = readLocked(schedule.m_lock, schedule.m_previousBackupTime);
    const int64_t attemptBackup = readLocked(schedule.m_lock, schedule.m_previousAttemptBackupTime);
    const int64_t previousVerify = readLocked(schedule.m_lock, schedule.m_previousVerifyTime);
    const int64_t attemptVerify = readLocked(schedule.m_lock, schedule.m_previousAttemptVerifyTime);
    const int64_t schedulePeriod = readLocked(schedule.m_lock, schedule.m_schedulePeriod);
    const int64_t verifyPeriod = readLocked(schedule.m_lock, schedule.m_verifyPeriod);
    logMessage(kTraceCall,
               "\t\tschedule %s curTime = %lli,\n\t\t\t\tm_previousBackupTime = %lli, m_previousAttemptBackupTime = "
               "%lli, work = %s %s\n\t\t\t\tnextAttemptBackupTime = %lli, nextAttemptVerifyTime = %lli",
               job.m_name.c_str(), static_cast<long long>(now), static_cast<long long>(previousBackup),
               static_cast<long long>(attemptBackup), workStateName(job.m_workState),
               scheduleWorkName(job.m_scheduledWork),
               static_cast<long long>(static_cast<uint64_t>(attemptBackup) + kBackupRetrySpacing),
               static_cast<long long>(static_cast<uint64_t>(attemptVerify) + kVerifyRetrySpacing));

    // A job whose running operation is schedule_info still counts as free, so work can be marked
    // for it meanwhile. Pending work of any kind rules the job out.
    const bool free = job.m_scheduledWork == schedule_nothing &&
                      (job.m_workState == work_nothing || job.m_runningOperation == schedule_info);
    bool marked = false;
    // A period of -1 switches verification off, and a job without a previous backup has nothing to
    // verify. A time of 0 means never, so it holds nothing back. With no verification so far and
    // an attempt at 10000, the next is due at 13600.
    if (free && verifyPeriod != -1 && previousBackup != 0 &&
        (previousVerify == 0 || reached(now, previousVerify, verifyPeriod)) &&
        (attemptVerify == 0 || reached(now, attemptVerify, kVerifyRetrySpacing))) {
      job.m_scheduledWork = schedule_verify;
      marked = true;
    }
    // Both conditions must hold. With a previous backup at 50000 and a period of 86400 the job is
    // due at 136400; if an attempt then fails, the second condition holds it back until 137000. A
    // job never backed up or attempted is due at once.
    if (!marked && free && schedulePeriod != -1 &&
        (previousBackup == 0 || reached(now, previousBackup, schedulePeriod)) &&
        (attemptBackup == 0 || reached(now, attemptBackup, kBackupRetrySpacing))) {
      job.m_scheduledWork = schedule_deleteandbackup;
      marked = true;
    }
    if (marked) job.m_initiator = TString("Scheduler");
    status.clear();
    logMessage(kTraceCall, "\tbackup %s schedule mode %s", job.m_name.c_str(), scheduleWorkName(job.m_scheduledWork));
  }
  if (status.isFailure()) {
    m_pList->m_pUiPort->showErrorAndExit(TString("cannot schedule backup list"),
                                         fatalMessage("cannot schedule backup list", status));
    return;
  }
  m_pList->startScheduledWork(status);
  if (status.isFailure()) {
    // A job that cannot start now (it is already running) is started by a later pass: the refusal is
    // traced, and the application goes on.
    status.addPrefix("cannot schedule ");
    logMessage(kTraceAlways, "%s", status.m_message.c_str());
  }
}
