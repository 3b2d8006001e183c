/*
 * Compares the system's time source with a virtual one whose sleeps only advance its own clock.
 * Callers reach either through processTime(), which a living CFakeClock takes over and gives back
 * on destruction. The later tests use the virtual clock to check exactly how long sliced sleeps,
 * deadline waits and descriptor polls take, without real waiting.
 */
#include "platform/timesource.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "tests/support/FakeClock.h"

using platform::CTimeSource;

TEST(TimeSource, SystemClocksMoveAndSleepsWait) {
  CTimeSource& time = platform::systemTime();
  const int64_t before = time.monotonicMicroseconds();
  time.sleepMilliseconds(20);
  EXPECT_GE(time.monotonicMicroseconds() - before, 20000);
  int64_t wall = 0;
  int error = 0;
  EXPECT_TRUE(time.wallClockSeconds(wall, error));
  EXPECT_GT(wall, 1600000000);
  // No test source installed: the process's source is the system's.
  EXPECT_EQ(&platform::processTime(), &time);
}

TEST(TimeSource, AVirtualSourceIsInstalledForItsLifeAndSleepsWithoutWaiting) {
  {
    testsupport::CFakeClock clock(1700000000, 5000000);
    EXPECT_EQ(&platform::processTime(), &clock);
    // The clock starts at 5,000,000 microseconds, so 90,000 ms of sleep brings it to 95,000 ms,
    // and the wall clock moves on by the same 90 seconds.
    platform::processTime().sleepMilliseconds(90 * 1000);
    EXPECT_EQ(clock.monotonicMilliseconds(), 95000);
    int64_t wall = 0;
    int error = 0;
    ASSERT_TRUE(clock.wallClockSeconds(wall, error));
    EXPECT_EQ(wall, 1700000090);
    EXPECT_EQ(clock.sleepsMilliseconds(), std::vector<int64_t>{90000});
    clock.setWallFails(true);
    EXPECT_FALSE(clock.wallClockSeconds(wall, error));
    EXPECT_EQ(error, EFAULT);
  }
  EXPECT_EQ(&platform::processTime(), &platform::systemTime());
}

TEST(TimeSource, InterruptibleSleepAndDeadlineWait) {
  testsupport::CFakeClock clock(1700000000, 0);
  // The whole sleep, in slices; then one ended early by the interruption asked before each slice.
  EXPECT_FALSE(clock.sleepUnless(2500, nullptr));
  EXPECT_EQ(clock.sleepsMilliseconds(), (std::vector<int64_t>{1000, 1000, 500}));
  clock.clear();
  int questions = 0;
  // Two questions are answered no, each followed by a slice; the third ends the sleep before
  // another slice starts.
  EXPECT_TRUE(clock.sleepUnless(10000, [&] { return ++questions == 3; }));
  EXPECT_EQ(clock.sleepsMilliseconds().size(), 2u);

  // The deadline wait ends when the condition holds, or when the deadline has come.
  int asked = 0;
  EXPECT_TRUE(clock.waitUntil(clock.monotonicMilliseconds() + 60000, [&] { return ++asked == 4; }, 200));
  EXPECT_EQ(asked, 4);
  // With 1000 ms between questions the second wait must be cut to 500 ms, or the clock would pass
  // the deadline.
  const int64_t deadline = clock.monotonicMilliseconds() + 1500;
  EXPECT_FALSE(clock.waitUntil(deadline, [] { return false; }, 1000));
  EXPECT_EQ(clock.monotonicMilliseconds(), deadline);
  // A deadline already passed still asks once.
  EXPECT_TRUE(clock.waitUntil(0, [] { return true; }));
}

TEST(TimeSource, VirtualDescriptorWaitsAnswerWhatIsReadyAndCountTimeouts) {
  testsupport::CFakeClock clock(1700000000, 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pollfd p{fds[0], POLLIN, 0};
  // The pipe is empty, so the wait times out and costs its full 30 seconds on the virtual clock,
  // though it is not listed as a sleep.
  EXPECT_EQ(clock.pollDescriptors(&p, 1, 30000), 0);
  EXPECT_EQ(clock.monotonicMilliseconds(), 30000);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_EQ(clock.pollDescriptors(&p, 1, 30000), 1);
  EXPECT_TRUE(p.revents & POLLIN);
  EXPECT_EQ(clock.monotonicMilliseconds(), 30000);
  EXPECT_TRUE(clock.sleepsMilliseconds().empty());
  close(fds[0]);
  close(fds[1]);
}
