/*
 * Keeps the books of backup and verify runs. Both record methods take one clock reading under
 * m_lock and use it for the times and the event alike. The attempt time is set first and cleared
 * only on success, so it survives a failure or a stop. The next scheduled time is then derived
 * from the backup time that the last success left.
 */
#include <time.h>

#include "engine/kit/CBackupSchedule.h"
#include "foundation/timeutil.h"

namespace {

constexpr int32_t kMaxFailures = 0xFFFFFF;

// The clock's reading; a failed read is used as it comes.
int64_t now() {
  EErrorCode ignored;
  return getTickFromEpoch(ignored);
}

// m_consistencyProblem keeps its default of false, so copyEvents leaves these events out when only
// consistency problems are wanted.
SBackupEvent makeEvent(int64_t time, const TString& error, const TString& logPath, bool verification) {
  SBackupEvent event;
  event.m_time = time;
  event.m_error = error;
  event.m_logPath = logPath;
  event.m_verification = verification;
  return event;
}

// A count of -1 goes to 0, not 1, so that failure only ends the special state; 0 goes to 1, and
// 0xFFFFFF stays.
void countFailure(int32_t& count) {
  if (count < 0) count = 0;
  else if (count < kMaxFailures) ++count;
}

}  // namespace

const char* englishMonthName(int32_t month) {
  static const char* const kNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
  return month >= 0 && month < 12 ? kNames[month] : nullptr;
}

void CBackupSchedule::markRunStart() {
  CTyLockGuard guard(m_lock);
  const int64_t time = now();
  if (m_firstRunTime == 0) m_firstRunTime = time;
}

void CBackupSchedule::recordRunResult(const TString& logPath, const EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const int64_t time = now();
  m_previousAttemptBackupTime = time;
  if (status.isSuccess()) {
    m_previousBackupTime = time;
    m_previousAttemptBackupTime = 0;
    if (m_firstRunTime == 0) m_firstRunTime = time;
    m_backupFailures = 0;
    m_events.addHead(makeEvent(time, TString(), logPath, false));
    return;
  }
  // A stop leaves before the event and the count, but the attempt time set above remains.
  if (status.isStopped()) return;
  m_events.addHead(makeEvent(time, status.m_message, logPath, false));
  if (m_firstRunTime == 0) m_firstRunTime = time;
  countFailure(m_backupFailures);
}

void CBackupSchedule::recordVerifyResult(const TString& logPath, const EErrorCode& status) {
  CTyLockGuard guard(m_lock);
  const int64_t time = now();
  m_previousAttemptVerifyTime = time;
  if (status.isSuccess()) {
    m_previousVerifyTime = time;
    m_previousAttemptVerifyTime = 0;
    m_verifyFailures = 0;
    m_events.addHead(makeEvent(time, TString(), logPath, true));
    return;
  }
  if (status.isStopped()) return;
  m_events.addHead(makeEvent(time, status.m_message, logPath, true));
  countFailure(m_verifyFailures);
}

TString CBackupSchedule::nextScheduledTimeText() {
  CTyLockGuard guard(m_lock);
  const int64_t time = now();
  if (m_schedulePeriod == -1) return TString("Manual backup");
  int64_t next = 0;
  // A sum that overflows is handled like a due backup. With a previous backup at 1000 and a period
  // of 1800, next is 2800: shown at 2799, due at 2800.
  if (m_previousBackupTime != 0 && !__builtin_add_overflow(m_previousBackupTime, m_schedulePeriod, &next) &&
      time < next) {
    const time_t when = static_cast<time_t>(next);
    struct tm local {};
    // tm_mon counts from 0, as englishMonthName expects; a failed conversion falls through to the
    // final text.
    if (localtime_r(&when, &local) && englishMonthName(local.tm_mon)) {
      return TString("%.2i %s %i %.2i:%.2i:%.2i", local.tm_mday, englishMonthName(local.tm_mon), local.tm_year + 1900,
                     local.tm_hour, local.tm_min, local.tm_sec);
    }
  }
  return TString("as soon as possible");
}
