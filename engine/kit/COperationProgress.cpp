/*
 * Turns a byte count into a per-mille value and a smoothed remaining time.
 */
#include "engine/kit/COperationProgress.h"

#include "engine/kit/CSpeedCalculator.h"

namespace {
// Weight in percent of a new estimate, by whole seconds after the first five.
constexpr int64_t kWeights[] = {50, 40, 30, 20, 10, 5, 1};
}  // namespace

bool COperationProgress::update(int64_t processed, int32_t& permille, int64_t& remaining) {
  m_done = processed < m_total ? processed : m_total;
  int64_t now = progressClockMicroseconds();
  if (m_startTime == -1) m_startTime = now;
  int64_t elapsed = now - m_startTime;
  remaining = -1;
  int64_t done = m_done - m_base;
  if (elapsed > 4999999 && done > 0x9FFFFF) {
    double rate = static_cast<double>(done) / static_cast<double>(elapsed);
    if (rate > 0) {
      // The rate is in bytes per microsecond, so this is in microseconds.
      int64_t left = static_cast<int64_t>(static_cast<double>(m_total - m_done) / rate);
      if (m_estimate == -1) {
        m_estimate = left;
      } else {
        // The 5 s test above keeps k from going below 0, and the cap holds it at the last weight
        // from 11 s on.
        int64_t k = elapsed / 1000000 - 5;
        if (k > 6) k = 6;
        int64_t w = kWeights[k];
        // At 7 s elapsed k is 2 and w is 30: an old estimate of 100 s and a new one of 60 s give
        // 88 s.
        m_estimate = ((100 - w) * m_estimate + w * left) / 100;
        remaining = m_estimate / 1000000;
      }
    }
  }
  int64_t value = m_total == 0 ? 1 : static_cast<int64_t>(m_scale) * m_done / m_total;
  if (value > m_scale) value = m_scale;
  permille = static_cast<int32_t>(value);
  if (permille == m_lastPermille) return false;
  m_lastPermille = permille;
  return true;
}
