/*
 * Checks how a schedule turns the start and the result of a run into times, failure counts and
 * events, and how it words the next due time. A fake clock is set up before the schedule is used,
 * so the recorded times can be compared exactly. Backups and verifications go through the same
 * table of results, with separate fields for each kind.
 */
#include "engine/kit/CBackupSchedule.h"

#include <gtest/gtest.h>
#include <time.h>

#include "tests/support/FakeClock.h"

namespace {

constexpr int64_t kNow = 1700000000;

// In the result table, levels 0 and 1 count as success, 2 as a failure and 0x10 as a stop by the
// user.
EErrorCode statusOf(uint8_t level, const char* message) {
  EErrorCode status;
  status.m_message = TString(message);
  status.m_level = level;
  return status;
}

TEST(CBackupSchedule, RunStartSetsTheFirstRunTimeOnce) {
  testsupport::CFakeClock clock(kNow);
  CBackupSchedule schedule;
  schedule.markRunStart();
  EXPECT_EQ(kNow, schedule.m_firstRunTime);
  // The clock moves on before the second start, so overwriting the first run time would show as
  // kNow + 50.
  clock.setWall(kNow + 50);
  clock.advanceMicroseconds(1000000);
  schedule.markRunStart();
  EXPECT_EQ(kNow, schedule.m_firstRunTime);
  EXPECT_EQ(0u, schedule.m_events.count());
}

struct SResultCase {
  const char* what;
  int32_t failuresBefore;
  uint8_t level;
  // A failure adds one, so 4 becomes 5 and -1 becomes 0, but the count stays at 0xFFFFFF once
  // there. Success resets it to 0 and a stop leaves it alone.
  int32_t failuresAfter;
  int64_t previous;  // previous success time after the run
  // Success clears this to 0; a failure or a stop sets it to the current time.
  int64_t attempt;   // attempt time after the run
  int events;
  // Null only where no event is expected; the loop then supplies a message for the status itself.
  const char* error;  // the event's error text
};

TEST(CBackupSchedule, RunResultsKeepTimesCountsAndEvents) {
  const SResultCase cases[] = {
      {"success", 4, 0, 0, kNow, 0, 1, ""},
      {"success with a note", 4, 1, 0, kNow, 0, 1, ""},
      {"failure", 4, 2, 5, 7, kNow, 1, "broken"},
      {"failure at the most", 0xFFFFFF, 2, 0xFFFFFF, 7, kNow, 1, "broken"},
      {"failure after the user asked", -1, 2, 0, 7, kNow, 1, "broken"},
      {"stop by the user", 4, 0x10, 4, 7, kNow, 0, nullptr},
  };
  for (const SResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::CFakeClock clock(kNow);
    for (bool verify : {false, true}) {
      // A new schedule for each pass keeps events and first run time from carrying over. The seeds
      // 7 and 3 differ from both 0 and kNow, so an untouched field can be told from a cleared or
      // updated one.
      CBackupSchedule schedule;
      (verify ? schedule.m_verifyFailures : schedule.m_backupFailures) = c.failuresBefore;
      (verify ? schedule.m_previousVerifyTime : schedule.m_previousBackupTime) = 7;
      (verify ? schedule.m_previousAttemptVerifyTime : schedule.m_previousAttemptBackupTime) = 3;
      const EErrorCode status = statusOf(c.level, c.error ? c.error : "stopped by user");
      if (verify) schedule.recordVerifyResult(TString("/logs/run.log"), status);
      else schedule.recordRunResult(TString("/logs/run.log"), status);
      EXPECT_EQ(c.failuresAfter, verify ? schedule.m_verifyFailures : schedule.m_backupFailures);
      EXPECT_EQ(c.previous, verify ? schedule.m_previousVerifyTime : schedule.m_previousBackupTime);
      EXPECT_EQ(c.attempt, verify ? schedule.m_previousAttemptVerifyTime : schedule.m_previousAttemptBackupTime);
      // A stop leaves the job as if it had never run; a verification never counts as its first run.
      EXPECT_EQ(c.events && !verify ? kNow : 0, schedule.m_firstRunTime);
      ASSERT_EQ(static_cast<uint64_t>(c.events), schedule.m_events.count());
      // Without an event there is no head to read, and the null error text must not reach the
      // string comparison.
      if (c.events == 0) continue;
      const SBackupEvent& event = schedule.m_events.head()->m_element;
      EXPECT_EQ(kNow, event.m_time);
      EXPECT_STREQ(c.error, event.m_error.c_str());
      EXPECT_STREQ("/logs/run.log", event.m_logPath.c_str());
      EXPECT_EQ(verify, event.m_verification);
      EXPECT_FALSE(event.m_consistencyProblem);
    }
  }
}

TEST(CBackupSchedule, EventsAreNewestFirst) {
  testsupport::CFakeClock clock(kNow);
  CBackupSchedule schedule;
  schedule.recordRunResult(TString("/a.log"), statusOf(2, "first"));
  clock.setWall(kNow + 60);
  clock.advanceMicroseconds(1000000);
  schedule.recordRunResult(TString("/b.log"), statusOf(0, ""));
  ASSERT_EQ(2u, schedule.m_events.count());
  EXPECT_STREQ("/b.log", schedule.m_events.head()->m_element.m_logPath.c_str());
  EXPECT_EQ(kNow + 60, schedule.m_events.head()->m_element.m_time);
  EXPECT_STREQ("first", schedule.m_events.tail()->m_element.m_error.c_str());
  // The failed first run already set this, and the success 60 seconds later did not move it.
  EXPECT_EQ(kNow, schedule.m_firstRunTime);
}

TEST(CBackupSchedule, NextScheduledTimeText) {
  struct tm local {};
  // mktime takes years since 1900 and months from 0, so 2 is March. It reads the fields as local
  // time, with -1 leaving daylight saving for it to work out.
  local.tm_year = 2015 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 4;
  local.tm_sec = 9;
  local.tm_isdst = -1;
  const int64_t next = mktime(&local);
  testsupport::CFakeClock clock(next - 100);
  // The due time is previous plus period. In the first row that is next, still 100 seconds ahead,
  // so the date is printed. In the last row, next - 2000 + 1900 equals the current time, which
  // already counts as due. A period of -1 means manual, whatever the previous time.
  struct SCase {
    int64_t previous;
    int64_t period;
    const char* text;
  } cases[] = {
      {next - 1800, 1800, "05 March 2015 07:04:09"},
      {next - 1800, -1, "Manual backup"},
      {0, -1, "Manual backup"},
      {0, 1800, "as soon as possible"},
      {next - 1900, 1800, "as soon as possible"},  // due 100 s ago
      {next - 100 - 1900, 1900, "as soon as possible"},  // due right now
  };
  for (const SCase& c : cases) {
    CBackupSchedule schedule;
    schedule.m_previousBackupTime = c.previous;
    schedule.m_schedulePeriod = c.period;
    EXPECT_STREQ(c.text, schedule.nextScheduledTimeText().c_str()) << c.previous << " " << c.period;
  }
}

}  // namespace
