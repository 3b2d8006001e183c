// The transfer-speed meter of a job: a ring of 50 one-second buckets of counted bytes. Adding is
// constant time and allocation-free. The owner guards it (the run feedback's lock).
#pragma once

#include <cstdint>

// Microseconds on the monotonic clock since the process's start instant; the clock of the speed meter
// and the progress estimator. Tests replace it through platform::setClockSource.
int64_t progressClockMicroseconds();

class CSpeedCalculator {
 public:
  static constexpr int32_t bucketCount = 50;

  // Counts the bytes in the bucket of the current second; a new second moves to the next bucket and
  // starts it anew. Negative counts are ignored. Seconds without any count leave no bucket.
  void add(int32_t bytes);

  int64_t m_bytes[bucketCount] = {};     // bytes counted in each bucket
  int64_t m_seconds[bucketCount];        // the whole second each bucket covers; -1: not yet in use
  int64_t m_startTimes[bucketCount];     // the microsecond at which each bucket began
  int32_t m_index = 0;                   // the current bucket

  CSpeedCalculator() {
    for (int32_t i = 0; i < bucketCount; ++i) m_seconds[i] = m_startTimes[i] = m_bytes[i] = -1;
  }
};
