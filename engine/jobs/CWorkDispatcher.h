// The work dispatcher of a job list: starts the work that the scheduler pass or the user marked on the
// jobs, each run on the job's own operation thread.
//
// Every pending information request starts at once (a working job's request is dropped). Anything
// else starts only while no job of the list works and the application knows no other running job,
// and then one job per call, in this order: a restore; a verification the user asked for (verify
// failure count -1); a delete-and-backup the user asked for (backup failure count -1); the scheduled
// verification of the job with the fewest verify failures; a deletion; the scheduled delete-and-backup
// of the job with the fewest backup failures; a backup. Ties go to the job first in the list. The
// scheduled verification, the scheduled delete-and-backup and the backup wait while the job's storage
// URL is not one of the list's storage entries (compared byte for byte); their work stays marked.
//
// Before a run starts, the previous operation thread of the job is joined, the job becomes
// work_working with no scheduled work, its stop request is cleared, its settings are copied into its
// engine (CBackup::copySettings), the full-scan flags of the kind are cleared on the job's own options,
// the job gets the list's storage entries, and (except for backups) the pending user action becomes
// the running one. A thread that cannot be started undoes the start: the job is idle again with its
// work still marked, and the call fails with "cannot start operation thread".
//
// Threads: the main thread; nothing here takes a lock. The operation threads set the work state back
// to work_nothing when they end. Ownership: the job list keeps a plain pointer (m_pDispatcher).
#pragma once

#include <cstdint>

#include "engine/jobs/IWorkDispatcher.h"
#include "foundation/EErrorCode.h"
#include "foundation/threads.h"

class CBackupList;
class CBackupOutward;

// The body of a job's operation thread, given the job.
using TJobThreadEntry = void* (*)(void*);
// What starts a thread (startThread, or a test's stand-in); null: the thread did not start.
using TJobThreadStarter = SThreadHandle* (*)(void* (*)(void*), void*);

class CWorkDispatcher : public IWorkDispatcher {
 public:
  // The run bodies of engine/jobs/jobruns.h, started by startThread.
  CWorkDispatcher();

  // Starts what is due, as above. The status is cleared whether or not something started, unless a
  // step failed: a job already running ("cannot restore: it is already running", "cannot delete: it is
  // already running", "cannot create backup: it is already running", "cannot verify: it is already
  // running"; its work stays marked), a job name the list does not know, or a thread that did not start.
  void startScheduledWork(CBackupList& list, EErrorCode& status) override;

  // Start one delete-and-backup (or one verification) of the job at once, with the list's storage
  // entries. A job that is not idle fails with "cannot create backup: it is already running" ("cannot
  // verify: it is already running") and keeps its work.
  void startDeleteAndBackup(CBackupList& list, CBackupOutward& job, EErrorCode& status);
  void startVerify(CBackupList& list, CBackupOutward& job, EErrorCode& status);

  // The process's dispatcher, which CBackupList::instance attaches to this computer's list. Made on
  // first use on the main thread and never freed.
  static CWorkDispatcher* processDispatcher();

  // The thread body of each kind of run, by its EScheduleWork value (schedule_nothing unused).
  TJobThreadEntry m_entries[7];
  TJobThreadStarter m_startThread = startThread;

 private:
  void startRun(CBackupList& list, CBackupOutward& job, int32_t kind, EErrorCode& status);
  // The job whose storage is listed, with this work and the smallest failure count (signed), first
  // in list order; null when none. A failed storage look-up ends the search with its status.
  CBackupOutward* fewestFailures(CBackupList& list, int32_t work, bool verify, EErrorCode& status);
};
