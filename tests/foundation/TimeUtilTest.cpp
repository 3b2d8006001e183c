/*
 * Checks the time helpers by exact numbers: ticks, slept seconds, error texts, relative times,
 * period indexes and size texts. The tests on the fixture share one virtual clock through g_clock,
 * move its running time and its wall clock separately, and then call the helper. The plain tests
 * need no controlled clock, because their expected values are constants or come from gmtime_r.
 * Inside a getTickFromEpoch test the order of calls matters, since an answer depends on the last
 * tick and on the correction that earlier readings left behind.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/timeutil.h"
#include "tests/support/FakeClock.h"

namespace {

// The virtual clock that counts the wall-clock readings and fails them on demand (without the tick
// counter's memory being reset, as a real failing clock would not reset it).
class CCountingClock : public testsupport::CFakeClock {
 public:
  CCountingClock() : CFakeClock(1000000000, 50000000) {}
  bool wallClockSeconds(int64_t& seconds, int& error) override {
    // Counted before the failure check, so a reading that fails counts as well.
    ++readings;
    if (fails) {
      // EFAULT is 14 on Linux, the number UnreadableClockAnswersMinusOne looks for in the message.
      error = EFAULT;
      return false;
    }
    return CFakeClock::wallClockSeconds(seconds, error);
  }
  // Calls the base class directly, so a test can ask for the wall time without raising readings
  // and without being stopped by fails.
  int64_t wall() {
    int64_t seconds = 0;
    int error = 0;
    CFakeClock::wallClockSeconds(seconds, error);
    return seconds;
  }
  int readings = 0;
  bool fails = false;
};
// Borrowed from the fixture's m_clock, which owns the object; null outside SetUp and TearDown.
CCountingClock* g_clock = nullptr;

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override {
    m_clock = std::make_unique<CCountingClock>();
    g_clock = m_clock.get();
  }
  void TearDown() override {
    g_clock = nullptr;
    m_clock.reset();
  }
  // A reading a second after the last one, with the wall clock set to wall.
  int64_t tickAt(int64_t wall, EErrorCode& status) {
    // A full second is well past the tenth of a second in which the last value is repeated, so the
    // clock is really read. The wall time is set after the advance, so the reading starts from
    // exactly that value.
    g_clock->advanceMicroseconds(1000000);
    g_clock->setWall(wall);
    return getTickFromEpoch(status);
  }
  int64_t now() const { return g_clock->wall(); }
  std::unique_ptr<CCountingClock> m_clock;
};

}  // namespace

TEST_F(FakeClock, ReadingsWithinATenthOfASecondAnswerTheLastValue) {
  EErrorCode status;
  EXPECT_EQ(getTickFromEpoch(status), 1000000000);
  EXPECT_EQ(status.m_level, 0);
  // The wall clock jumps 500 seconds, so a fresh reading could not be mistaken for the repeated
  // value. 99999 microseconds is one short of the limit.
  g_clock->setWall(g_clock->wall() + 500);
  g_clock->advanceMicroseconds(99999);
  status.setFailure("left alone");
  EXPECT_EQ(getTickFromEpoch(status), 1000000000);
  EXPECT_EQ(status.m_message, TString("left alone")) << "an answer from the last reading touches no status";
  EXPECT_EQ(g_clock->readings, 1);
  // Makes 100000 microseconds since the last reading: the clock is read again, and the success
  // clears the planted failure.
  g_clock->advanceMicroseconds(1);
  EXPECT_EQ(getTickFromEpoch(status), 1000000500);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(g_clock->readings, 2);
}

TEST_F(FakeClock, SmallStepBackIsWaitedOut) {
  EErrorCode status;
  EXPECT_EQ(tickAt(1000000000, status), 1000000000);
  EXPECT_EQ(tickAt(1000000000 - 10, status), 1000000000);
  // The reading 999999990 is 10 below the last tick, so 10 seconds are slept until the wall clock
  // is back at 1000000000.
  EXPECT_EQ(g_clock->sleeps(), std::vector<int>{10});
  EXPECT_EQ(status.m_level, 0);
  // The plain wall time comes back, which shows that a step that was waited out adds no
  // correction.
  EXPECT_EQ(tickAt(1000000003, status), 1000000003);
}

TEST_F(FakeClock, StepsBackUpToThreeHoursAreAbsorbedIntoTheCorrection) {
  EErrorCode status;
  EXPECT_EQ(tickAt(1000000000, status), 1000000000);
  // One hour back: the correction grows by 3600, then two seconds are slept.
  EXPECT_EQ(tickAt(1000000000 - 3600, status), 1000000002);
  EXPECT_EQ(g_clock->sleeps(), std::vector<int>{2});
  EXPECT_EQ(status.m_level, 0);
  // After the sleep the wall clock stands at 999996402. Five more give 999996407, and the
  // correction of 3600 makes 1000000007.
  EXPECT_EQ(tickAt(now() + 5, status), 1000000007);
  // A second hour back adds to it.
  EXPECT_EQ(tickAt(now() - 3600, status), 1000000009);
  // The correction is now 7200: the wall clock reads 999992810 and the answer is 1000000010.
  EXPECT_EQ(tickAt(now() + 1, status), 1000000010);
  // 10800 seconds is the largest step absorbed.
  EXPECT_EQ(tickAt(now() - 10800, status), 1000000012);
  // The limit holds for a single step, not for the sum: the correction has reached 3600 + 3600 +
  // 10800 = 18000 and the status is still a success.
  EXPECT_EQ(status.m_level, 0);
}

TEST_F(FakeClock, LargerStepBackIsReportedUntilTheClockCatchesUp) {
  EErrorCode status;
  EXPECT_EQ(tickAt(1000000000, status), 1000000000);
  EXPECT_EQ(tickAt(1000000000 - 10801, status), 1000000000 - 10801);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, TString("timer is not consequent, 1000000000(old) > 999989199(new) "));
  // One second over the limit changes the handling: the uncorrected reading is returned with a
  // failure, and nothing is slept.
  EXPECT_TRUE(g_clock->sleeps().empty());
  // The last tick stays, so the next reading, even one at once, reads the clock and reports again.
  status.clear();
  EXPECT_EQ(getTickFromEpoch(status), 999989199);
  EXPECT_EQ(g_clock->readings, 3);
  EXPECT_EQ(status.m_message, TString("timer is not consequent, 1000000000(old) > 999989199(new) "));
  // A reading equal to the last tick is not a step back, so the failure ends here.
  EXPECT_EQ(tickAt(1000000000, status), 1000000000);
  EXPECT_EQ(status.m_level, 0);
}

TEST_F(FakeClock, UnreadableClockAnswersMinusOne) {
  // Set before the first reading, so there is no last value that could be answered instead.
  g_clock->fails = true;
  EErrorCode status;
  EXPECT_EQ(getTickFromEpoch(status), -1);
  EXPECT_EQ(status.m_level, 2);
  // rfind with position 0 matches only at the start of the text. The system's own wording between
  // the prefix and the number is left unchecked.
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot get getTickFromEpoch (", 0), 0u)
      << status.m_message.c_str();
  EXPECT_NE(std::string(status.m_message.c_str()).find("(error 14))"), std::string::npos);
  EXPECT_FALSE(status.m_bAccessDenied || status.m_bNetwork || status.m_bDiskFull);

  // Preset to values the failure must overwrite: without a clock the period counts as not elapsed
  // and the index is 0.
  bool elapsed = true;
  uint32_t month = 7;
  uint64_t minute = 7;
  status.clear();
  monthsElapsed(0, 1, elapsed, month, status);
  EXPECT_FALSE(elapsed);
  EXPECT_EQ(month, 0u);
  EXPECT_EQ(status.m_level, 2);
  elapsed = true;
  minutesElapsed(0, 1, elapsed, minute, status);
  EXPECT_FALSE(elapsed);
  EXPECT_EQ(minute, 0u);
  EXPECT_EQ(status.m_level, 2);
}

TEST_F(FakeClock, RelativeTimeTexts) {
  const int64_t t = now();
  // A larger unit takes over as soon as it is full (59 seconds, then 1 minute at 60) and the
  // remainder is dropped, so 7259 seconds are still 2 hours. Only years carry a second unit: 400
  // days are 365 plus 35, hence one year and one month.
  struct {
    int64_t time;
    const char* text;
  } cases[] = {
      {t, "recently"},
      {t - 1, "1 second ago"},
      {t - 59, "59 seconds ago"},
      {t - 60, "1 minute ago"},
      {t - 120, "2 minutes ago"},
      {t - 3600, "1 hour ago"},
      {t - 7200 - 59, "2 hours ago"},
      {t - 86400, "1 day ago"},
      {t - 3 * 86400 - 7200, "3 days ago"},
      {t - 40 * 86400, "1 month ago"},
      {t - 70 * 86400, "2 months ago"},
      {t - 365 * 86400, "1 year(s) ago"},
      {t - 400 * 86400, "1 year(s) 1 month(s) ago"},
      {t + 10, "in the future"},
  };
  for (const auto& c : cases) EXPECT_EQ(relativeTimeText(c.time), TString(c.text)) << c.text;
}

TEST_F(FakeClock, PeriodsElapsedAndTheirIndexes) {
  // now is 2001-09-09 01:46:40 UTC.
  EErrorCode status;
  // Planted to show that a successful call clears what the caller left in the status.
  status.setFailure("an earlier failure of the caller");
  bool elapsed = false;
  uint32_t month = 0;
  // A month counts as 31 days, 2678400 seconds, so two months are exactly 62 days. The exact
  // length counts as elapsed; one second less, below, does not.
  monthsElapsed(now() - 2 * 2678400, 2, elapsed, month, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(elapsed);
  // The index belongs to the time passed in, not to the present: years since 1900 times 12 plus
  // the zero-based month, here 1218.
  EXPECT_EQ(month, 101u * 12 + 6);  // 2001-07-09
  monthsElapsed(now() - 2 * 2678400 + 1, 2, elapsed, month, status);
  EXPECT_FALSE(elapsed);

  uint64_t minute = 0;
  minutesElapsed(now() - 90, 1, elapsed, minute, status);
  EXPECT_TRUE(elapsed);
  // Worked out: month index 101 * 12 + 8 = 1220, days 1220 * 31 + 8 = 37828 with a zero-based day,
  // minutes 37828 * 1440 + 105 = 54472425.
  EXPECT_EQ(minute, 54472425u);  // 2001-09-09 01:45 with 31-day months and 372-day years
  minutesElapsed(now() - 90, 2, elapsed, minute, status);
  EXPECT_FALSE(elapsed);
  EXPECT_EQ(status.m_level, 0);
}

TEST_F(FakeClock, UnparsableWebTimeIsThePresentTime) {
  // Near misses matter most here: a date without a time, a blank in place of the T, a missing zone
  // with and without a fraction, a character after the Z, and an offset cut short.
  for (const char* text : {"", "yesterday", "Sun, 06 Nov 1994", "1994-11-06 08:49:37", "1994-11-06T08:49:37",
                           "1994-11-06T08:49:37.12", "1994-11-06T08:49:37Zx", "1994-11-06T08:49:37+2"}) {
    EXPECT_EQ(parseHttpTime(text, false), now()) << text;
    EXPECT_EQ(parseHttpTime(text, true), now()) << text;
  }
}

TEST(ParseHttpTime, HonoursTheZoneWhateverTheMachinesZone) {
  const char* oldZone = getenv("TZ");
  // Copied, because the pointer from getenv may no longer hold the old value once setenv has
  // replaced it.
  std::string saved = oldZone ? oldZone : "";
  // A zone five and a half hours east of UTC with summer time, so a local-time conversion would show.
  setenv("TZ", "TST-05:30TDT,M3.5.0,M10.5.0", 1);
  tzset();
  // Offsets are subtracted: 10:49:37 +0200 and 03:19:37 -0530 are both 08:49:37 UTC. The ISO forms
  // honour their offset with either flag value, and fractions of a second are cut off.
  struct {
    const char* text;
    bool numericZone;
    int64_t expected;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", false, 784111777},
      {"Thu, 01 Jan 1970 00:00:00 GMT", false, 0},
      {"Sun, 06 Nov 1994 10:49:37 +0200", true, 784111777},
      {"Sun, 06 Nov 1994 03:19:37 -0530", true, 784111777},
      {"Sun, 06 Nov 1994 08:49:37 +0000", true, 784111777},
      {"1994-11-06T08:49:37Z", false, 784111777},
      {"1994-11-06T08:49:37Z", true, 784111777},
      {"2000-02-29T00:00:00Z", false, 951782400},
      {"1994-11-06T08:49:37.123Z", false, 784111777},
      {"1994-11-06T10:49:37+02:00", false, 784111777},
      {"1994-11-06T03:19:37.5-0530", true, 784111777},
      {"Tue, 15 Jul 2003 12:00:00 GMT", false, 1058270400},
  };
  for (const auto& c : cases) EXPECT_EQ(parseHttpTime(c.text, c.numericZone), c.expected) << c.text;
  // An unset variable is not the same as an empty one, so each is restored its own way. The loop
  // above uses EXPECT, since an ASSERT would return before this line and leave the zone changed
  // for later tests.
  if (oldZone) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

TEST(SplitTime, NegativeTimeIsTheEpochOnAThursday) {
  struct tm record;
  // Times before the epoch are clamped to 0 rather than counted backwards into 1969.
  splitTime(-5, record);
  EXPECT_EQ(record.tm_year, 70);
  EXPECT_EQ(record.tm_mon, 0);
  EXPECT_EQ(record.tm_mday, 1);
  EXPECT_EQ(record.tm_hour, 0);
  EXPECT_EQ(record.tm_min, 0);
  EXPECT_EQ(record.tm_sec, 0);
  EXPECT_EQ(record.tm_wday, 4);
  EXPECT_EQ(record.tm_yday, 0);
  EXPECT_EQ(record.tm_isdst, 0);
  EXPECT_EQ(record.tm_gmtoff, 0);
  EXPECT_STREQ(record.tm_zone, "UTC");
}

TEST(SplitTime, AgreesWithTheSystemsUtcCalendar) {
  // Leap days, century years (2100 is not leap, 2000 and 2400 are), year ends and a far future.
  const int64_t times[] = {0,          86399,       86400,       951782399,   951782400,  951868800,
                           978307199,  1000000000,  4107542399,  4107542400,  4102444800, 13574563200,
                           13569465600, 32503680000, 253402300799};
  // The pairs sit on both sides of a boundary: 951782399 is the last second of 28 February 2000
  // and 951782400 starts the 29th, while 4107542400 is already 1 March 2100.
  for (int64_t t : times) {
    struct tm mine, system;
    splitTime(t, mine);
    time_t value = static_cast<time_t>(t);
    ASSERT_NE(gmtime_r(&value, &system), nullptr);
    EXPECT_EQ(mine.tm_year, system.tm_year) << t;
    EXPECT_EQ(mine.tm_mon, system.tm_mon) << t;
    EXPECT_EQ(mine.tm_mday, system.tm_mday) << t;
    EXPECT_EQ(mine.tm_yday, system.tm_yday) << t;
    EXPECT_EQ(mine.tm_wday, system.tm_wday) << t;
    EXPECT_EQ(mine.tm_hour, system.tm_hour) << t;
    EXPECT_EQ(mine.tm_min, system.tm_min) << t;
    EXPECT_EQ(mine.tm_sec, system.tm_sec) << t;
  }
}

TEST(SizeText, BinaryUnitsWithTheirBoundaries) {
  // A unit is left only when its limit is exceeded: 1024 stays in bytes and 1025 becomes 1.00 KB,
  // just as 2^40 is still 1024.00 GB and one byte more is 1.00 TB. Negative sizes stay in bytes.
  struct {
    int64_t n;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1024, "1024 B"},
      {1025, "1.00 KB"},
      {1048576, "1024.00 KB"},
      {3 * 1048576, "3.00 MB"},
      {1610612736, "1.50 GB"},
      {(int64_t{1} << 40), "1024.00 GB"},
      {(int64_t{1} << 40) + 1, "1.00 TB"},
      {-5, "-5 B"},
  };
  for (const auto& c : cases) EXPECT_EQ(sizeText(c.n), TString(c.text)) << c.n;
}
