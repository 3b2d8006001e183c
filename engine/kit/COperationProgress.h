// The progress estimator of a job's current count: per-mille done and a smoothed remaining time. The
// owner guards it (the run feedback's lock).
#pragma once

#include <cstdint>

class COperationProgress {
 public:
  // Recomputes from `processed` bytes: `permille` of the count done (1 while the total is 0) and the
  // `remaining` seconds (-1 without an estimate: during the first 5 s, while fewer than 10,485,760 bytes
  // were done since m_base, and at the first estimate, which is only remembered). Later estimates are
  // mixed in with a weight falling from 50 % to 1 %. True when the per-mille value changed.
  bool update(int64_t processed, int32_t& permille, int64_t& remaining);

  int64_t m_total = 1000;     // the count's total
  int64_t m_done = 0;         // done so far, at most m_total
  int32_t m_scale = 1000;     // per-mille
  int32_t m_lastPermille = 0;
  int64_t m_startTime = -1;   // microseconds on the progress clock at the first update; -1 before
  int64_t m_estimate = -1;    // remaining microseconds, smoothed; -1 before the first estimate
  int64_t m_base = 0;         // the done value from which the rate is measured
};
