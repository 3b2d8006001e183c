#include "engine/kit/CSpeedCalculator.h"

#include <gtest/gtest.h>

#include "tests/support/FakeClock.h"

namespace {

TEST(CSpeedCalculator, CountsEachSecondInItsOwnBucketOfTheRing) {
  testsupport::CFakeClock clock(1700000000, 10000000);
  CSpeedCalculator meter;
  EXPECT_EQ(-1, meter.m_seconds[0]);
  meter.add(100);
  clock.advanceMicroseconds(500000);
  meter.add(50);
  meter.add(-5);  // ignored
  EXPECT_EQ(0, meter.m_index);
  EXPECT_EQ(10, meter.m_seconds[0]);
  EXPECT_EQ(10000000, meter.m_startTimes[0]);
  EXPECT_EQ(150, meter.m_bytes[0]);

  // Three quiet seconds leave no bucket: the next count takes the next bucket.
  clock.setMonotonic(14200000);
  meter.add(7);
  EXPECT_EQ(1, meter.m_index);
  EXPECT_EQ(14, meter.m_seconds[1]);
  EXPECT_EQ(14200000, meter.m_startTimes[1]);
  EXPECT_EQ(7, meter.m_bytes[1]);
  EXPECT_EQ(-1, meter.m_seconds[2]);

  // After 50 buckets the ring starts over at bucket 0.
  for (int i = 2; i <= CSpeedCalculator::bucketCount; ++i) {
    clock.advanceMicroseconds(1000000);
    meter.add(i);
  }
  EXPECT_EQ(0, meter.m_index);
  EXPECT_EQ(CSpeedCalculator::bucketCount, meter.m_bytes[0]);
  EXPECT_EQ(14 + 49, meter.m_seconds[0]);
}

}  // namespace
