// The schedule and run history of a job: when it last ran and succeeded, how often it runs, how many
// runs failed in a row, and the events of its runs (newest first). The job list file stores it.
//
// Threads: m_lock guards every member; the job list file code holds it while it writes or parses the
// record (m_lockHeld says so).
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/TString.h"
#include "foundation/list.h"

// One entry of the run history.
struct SBackupEvent {
  int64_t m_time = 0;                  // when it was recorded, seconds since 1970
  TString m_error;                     // the run's error text; empty for a success
  TString m_logPath;                   // the run's log file
  bool m_consistencyProblem = false;   // it reports a consistency problem of the storage
  bool m_verification = false;         // it comes from a verification run
};

class CBackupSchedule {
 public:
  CBackupSchedule() = default;
  CBackupSchedule(const CBackupSchedule&) = delete;
  CBackupSchedule& operator=(const CBackupSchedule&) = delete;

  // Records a consistency problem of the storage: a new event at the head of m_events with the present
  // time (0 when the clock fails), the text as its error and the log's path. Takes m_lock. Any thread.
  void addEvent(const TString& logPath, const TString& text);

  // ---- read by the backup list (CBackupScheduleStatus.cpp); each takes m_lock -------------------
  // Copies m_events in their stored order into `events` (emptied first); with onlyConsistency, only
  // the events that report a consistency problem.
  void copyEvents(list<SBackupEvent>& events, bool onlyConsistency);
  // Whether the job's backups are seriously overdue: always for a manual schedule (period -1); else
  // when now >= base + max(3 periods, 21600 s), base being the last successful backup plus one period,
  // or the first run time when there was none. The clock is read with getTickFromEpoch.
  bool isBackupOverdue();

  CTyCriticalSection m_lock;
  bool m_lockHeld = false;
  list<SBackupEvent> m_events;              // newest first; never trimmed
  int64_t m_previousBackupTime = 0;         // last successful backup; 0: never
  int64_t m_firstRunTime = 0;               // first run of the job; 0: never run
  int64_t m_previousAttemptBackupTime = 0;  // last attempt not yet followed by a success; 0: none
  int64_t m_previousVerifyTime = 0;         // last successful verification; 0: never
  int64_t m_previousAttemptVerifyTime = 0;  // last verification attempt not yet followed by a success
  int64_t m_schedulePeriod = 1800;          // seconds between scheduled backups; -1: manual only
  int32_t m_backupFailures = 0;             // consecutive failed backups; -1 when the user asked for a run
  int64_t m_verifyPeriod = 604800;          // seconds between scheduled verifications; -1: none
  int32_t m_verifyFailures = 0;             // consecutive failed verifications
};
