// The schedule and run history of a job: when it last ran and succeeded, how often it runs, how many
// runs failed in a row, and the events of its runs (newest first). The job list file stores it.
//
// Threads: m_lock guards every member; the job list file code holds it while it writes or parses the
// record (m_lockHeld says so).
#pragma once

#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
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

// The English name of a month, 0 "January" to 11 "December"; null outside.
const char* englishMonthName(int32_t month);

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

  // ---- the bookkeeping of runs (each holds m_lock for its whole work; any thread) ------------------
  // Called as every run starts: the first run time becomes now when it is still 0.
  void markRunStart();
  // The end of a backup run with its final status: the attempt time becomes now; a success (level
  // below 2) sets the previous backup time, clears the attempt time and the failure count and adds an
  // event with an empty error; a stop (level with 0x10) changes nothing more; any other failure adds
  // an event with the status message and counts one more failure (at most 0xFFFFFF; -1 becomes 0).
  // Either event carries the run log's path and sets the first run time when it is still 0.
  void recordRunResult(const TString& logPath, const EErrorCode& status);
  // The same for a verify run, on the verify times and count; its events carry the verification mark
  // and leave the first run time alone.
  void recordVerifyResult(const TString& logPath, const EErrorCode& status);
  // The next scheduled backup as the user reads it: "Manual backup" for a period of -1; the local
  // time of the previous backup plus the period as "05 March 2015 07:04:09" while that lies ahead;
  // otherwise (never backed up, or due) "as soon as possible".
  TString nextScheduledTimeText();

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
