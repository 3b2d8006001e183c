/*
 * Checks how progress turns a byte count into a per mille value and a remaining time. Each
 * scenario feeds one object a series of counts at set clock times, since the estimate depends on
 * the updates before it.
 */
#include "engine/kit/COperationProgress.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/FakeClock.h"

namespace {

struct SStep {
  int64_t elapsed;    // microseconds after the first update
  int64_t processed;
  int32_t permille;
  // In seconds; -1 means that there is no estimate to show.
  int64_t remaining;
};

struct SScenario {
  const char* name;
  int64_t total;
  // Subtracted for the estimate but not for the per mille: 20000000 of 40000000 is 500, yet above
  // a base of 10000000 just 10000000 bytes count, too few for an estimate.
  int64_t base;
  std::vector<SStep> steps;
};

TEST(COperationProgress, PermilleAndRemainingTimeFollowTheEstimateRules) {
  const SScenario scenarios[] = {
      {"nothing is estimated during the first five seconds", 40000000, 0, {{0, 0, 0, -1}, {4999999, 20000000, 500, -1}}},
      {"fewer than 10485760 bytes since the base give no estimate", 40000000, 10000000,
       {{0, 0, 0, -1}, {7000000, 20000000, 500, -1}}},
      // The rate is 2 bytes a microsecond: 14.5 s left, hidden; then 14 s left mixed in at 40 %.
      {"the first estimate is hidden and the second mixes in 40 %", 40000000, 0,
       {{0, 0, 0, -1}, {5500000, 11000000, 275, -1}, {6000000, 12000000, 300, 14}}},
      {"a total of 0 is 1 per mille", 0, 0, {{0, 5, 1, -1}}},
      {"done equal to the total is 1000 and more stays 1000", 1000, 0, {{0, 1000, 1000, -1}, {1, 5000, 1000, -1}}},
  };
  for (const SScenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    testsupport::CFakeClock clock(1700000000, 3000000);
    COperationProgress progress;
    progress.m_total = s.total;
    progress.m_base = s.base;
    // Starting at 0 means that a first update to 0 per mille reports no change.
    int32_t last = 0;
    for (const SStep& step : s.steps) {
      clock.setMonotonic(3000000 + step.elapsed);
      int32_t permille = -7;
      int64_t remaining = -7;
      bool changed = progress.update(step.processed, permille, remaining);
      EXPECT_EQ(step.permille, permille);
      EXPECT_EQ(step.remaining, remaining);
      EXPECT_EQ(step.permille != last, changed);
      last = step.permille;
    }
  }
}

}  // namespace
