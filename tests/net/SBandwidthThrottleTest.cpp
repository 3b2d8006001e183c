#include "net/SBandwidthThrottle.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/RecordingFeedback.h"

namespace {

int64_t g_now = 0;
std::vector<int64_t> g_sleeps;
int64_t fakeClock() { return g_now; }
void fakeSleep(int64_t microseconds) { g_sleeps.push_back(microseconds); }

// A throttle on the fake clock and sleeper, with the sleeps of the last call.
struct CFakeThrottle {
  CFakeThrottle() : throttle(&fakeClock, &fakeSleep) {
    g_now = 1'000'000;
    g_sleeps.clear();
  }
  // One metered send of `bytes` at `at` microseconds; returns what it slept in all.
  int64_t send(int64_t at, int64_t bytes, int32_t limit = 1, int32_t localPeer = 0) {
    g_now = at;
    g_sleeps.clear();
    EErrorCode status;
    throttle.traffic(0, limit, localPeer, bytes, nullptr, status);
    EXPECT_TRUE(status.isSuccess());
    int64_t total = 0;
    for (int64_t s : g_sleeps) total += s;
    return total;
  }
  SBandwidthThrottle throttle;
};

}  // namespace

// The delay grows 20, 60, 140, 300 us over windows above the limit and shrinks in the same
// doubling steps once the rate is at (exactly) or under it.
TEST(SBandwidthThrottleTest, DelayGrowsAndShrinksGeometrically) {
  CFakeThrottle t;
  int64_t at = 0;
  t.send(at, 0);  // opens the first window
  const int64_t expectedUp[] = {20, 60, 140, 300};
  for (int64_t expected : expectedUp) {
    at += 2'000'000;
    // 4096 bytes over 2 s is 2 KiB/s, above the limit of 1.
    EXPECT_EQ(expected, t.send(at, 4096));
    EXPECT_EQ(expected, t.throttle.delay(0));
  }
  EXPECT_EQ(4, t.throttle.streak(0));
  // Exactly at the limit: 2048 bytes over 2 s at 1 KiB/s counts as not above, and reduces.
  at += 2'000'000;
  EXPECT_EQ(280, t.send(at, 2048));
  EXPECT_EQ(-1, t.throttle.streak(0));
  at += 2'000'000;
  EXPECT_EQ(240, t.send(at, 0));
  at += 2'000'000;
  EXPECT_EQ(160, t.send(at, 0));
  at += 2'000'000;
  EXPECT_EQ(0, t.send(at, 0));  // 160 - 160
  at += 2'000'000;
  EXPECT_EQ(0, t.send(at, 0));
  EXPECT_EQ(-4, t.throttle.streak(0));  // a delay of 0 changes nothing further
}

// Within a window's first second nothing is measured and the previous delay keeps applying.
TEST(SBandwidthThrottleTest, NothingIsMeasuredWithinTheFirstSecond) {
  CFakeThrottle t;
  t.send(0, 0);
  EXPECT_EQ(0, t.send(1'000'000, 1 << 30));  // exactly one second: not measured yet
  EXPECT_EQ(0, t.throttle.streak(0));
  EXPECT_EQ(20, t.send(1'000'001, 0));
  EXPECT_EQ(20, t.send(1'500'000, 1 << 30));  // inside the new window: same delay
  EXPECT_EQ(1, t.throttle.streak(0));
}

// No limit, or a local peer, never waits and never measures.
TEST(SBandwidthThrottleTest, NoLimitAndLocalPeerNeverWait) {
  CFakeThrottle t;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(0, t.send(i * 2'000'000, 1 << 30, 0, 0));
    EXPECT_EQ(0, t.send(i * 2'000'000, 1 << 30, 1, 1));
  }
  EXPECT_EQ(-1, t.throttle.m_lastTime[0]);
  EXPECT_EQ(0, t.throttle.delay(0));
}

// A long overshoot stays capped: no overflow of the step or the delay.
TEST(SBandwidthThrottleTest, LongOvershootStaysCapped) {
  CFakeThrottle t;
  int64_t at = 0;
  t.send(at, 0);
  int64_t last = 0;
  for (int i = 0; i < 80; ++i) {
    at += 2'000'000;
    g_now = at;
    EErrorCode status;
    t.throttle.traffic(0, 1, 0, 1 << 30, nullptr, status);
    const int64_t delay = t.throttle.delay(0);
    EXPECT_GE(delay, last);
    last = delay;
  }
  EXPECT_EQ(SBandwidthThrottle::maximumDelay, last);
  EXPECT_LE(t.throttle.streak(0), SBandwidthThrottle::maximumStep);
}

// A delay of whole seconds is slept second by second, asking the feedback before each.
TEST(SBandwidthThrottleTest, StopDuringSleepReturnsTheStop) {
  CFakeThrottle t;
  t.throttle.m_delay[0] = 3'500'000;
  t.throttle.m_lastTime[0] = 0;
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(2);
  g_now = 100;
  EErrorCode status;
  t.throttle.traffic(0, 1, 0, 10, &feedback, status);
  EXPECT_EQ("stopped", std::string(status.m_message.c_str()));
  EXPECT_EQ(std::vector<int64_t>{1'000'000}, g_sleeps);

  g_sleeps.clear();
  t.throttle.traffic(0, 1, 0, 10, nullptr, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ((std::vector<int64_t>{1'000'000, 1'000'000, 1'000'000, 500'000}), g_sleeps);
}
