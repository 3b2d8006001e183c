#include "app/services/CProgressRate.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t kSecond = 1000000;

// Early in a run the done count jumps (a first batch of small files) before a second has passed: no
// speed is told yet, rather than that jump spread over ten seconds the run has not had.
TEST(CProgressRateTest, NoSpeedBeforeASecondThenTheGrowthOfTheDoneCount) {
  CProgressRate rate;
  EXPECT_EQ(rate.bytesPerSecond(), -1);
  rate.add(0, 0);
  rate.add(kSecond / 5, 3200000);
  rate.add(kSecond / 2, 3200000);
  EXPECT_EQ(rate.bytesPerSecond(), -1);
  rate.add(kSecond + kSecond / 5, 4400000);
  // 4.4 MB in 1.2 s: never a few hundred bytes a second beside "3.2 MB done".
  EXPECT_NEAR(rate.bytesPerSecond(), 4400000 / 1.2, 1);
}

// Over a long run only the newest ten seconds count; a phase that starts its count anew starts the
// readings anew; a reading from the past is ignored.
TEST(CProgressRateTest, NewestTenSecondsAndAFallingCountStartsAnew) {
  CProgressRate rate;
  // 1 MB/s for 30 s, then 100 KB/s for 20 s.
  int64_t done = 0;
  for (int second = 0; second <= 30; ++second) rate.add(second * kSecond, done += second ? 1000000 : 0);
  EXPECT_NEAR(rate.bytesPerSecond(), 1000000, 1);
  for (int second = 31; second <= 50; ++second) rate.add(second * kSecond, done += 100000);
  EXPECT_NEAR(rate.bytesPerSecond(), 100000, 1);
  rate.add(49 * kSecond, done * 2);
  EXPECT_NEAR(rate.bytesPerSecond(), 100000, 1);

  rate.add(51 * kSecond, 0);
  EXPECT_EQ(rate.bytesPerSecond(), -1);
  rate.add(53 * kSecond, 400000);
  EXPECT_NEAR(rate.bytesPerSecond(), 200000, 1);
  rate.reset();
  EXPECT_EQ(rate.bytesPerSecond(), -1);
}

}  // namespace
