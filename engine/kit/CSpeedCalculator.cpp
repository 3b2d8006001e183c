/*
 * Counts transferred bytes per second of the monotonic clock, in a ring whose oldest bucket is
 * overwritten once all 50 are in use.
 */
#include "engine/kit/CSpeedCalculator.h"

#include "platform/wallclock.h"

int64_t progressClockMicroseconds() { return platform::clockSource().monotonicMicroseconds(); }

void CSpeedCalculator::add(int32_t bytes) {
  if (bytes < 0) return;
  int64_t now = progressClockMicroseconds();
  int64_t second = now / 1000000;
  if (m_seconds[m_index] != second) {
    // The ring moves one bucket however long the gap was: counts in seconds 7 and 9 land side by
    // side, and bucket 49 is followed by bucket 0.
    if (m_seconds[m_index] != -1) m_index = (m_index + 1) % bucketCount;
    m_seconds[m_index] = second;
    m_startTimes[m_index] = now;
    m_bytes[m_index] = 0;
  }
  m_bytes[m_index] += bytes;
}
