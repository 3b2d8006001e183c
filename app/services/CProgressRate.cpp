#include "app/services/CProgressRate.h"

namespace {
constexpr int64_t kWindowMicroseconds = 10 * 1000000;
constexpr int64_t kShortestMicroseconds = 1000000;
}  // namespace

void CProgressRate::add(int64_t microseconds, int64_t doneBytes) {
  if (!m_readings.empty()) {
    if (microseconds < m_readings.back().first) return;
    if (doneBytes < m_readings.back().second) m_readings.clear();
  }
  m_readings.emplace_back(microseconds, doneBytes < 0 ? 0 : doneBytes);
  // The oldest reading kept is the last one at or before the window's start, so the window stays whole.
  while (m_readings.size() > 2 && m_readings[1].first <= microseconds - kWindowMicroseconds) m_readings.pop_front();
}

double CProgressRate::bytesPerSecond() const {
  if (m_readings.size() < 2) return -1;
  const auto& [firstTime, firstBytes] = m_readings.front();
  const auto& [lastTime, lastBytes] = m_readings.back();
  const int64_t span = lastTime - firstTime;
  if (span < kShortestMicroseconds) return -1;
  return static_cast<double>(lastBytes - firstBytes) * 1e6 / static_cast<double>(span);
}
