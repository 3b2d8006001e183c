/*
 * Measures each direction's traffic over windows and turns the result into a sleep for the calling
 * thread. throttleSend and throttleReceive pick the direction and its current limit, then traffic
 * updates the counters under the lock and sleeps after releasing it. The delay grows or shrinks
 * only when a window ends, but every metered call in between sleeps it.
 */
#include "net/SBandwidthThrottle.h"

#include <time.h>

#include <algorithm>

#include "foundation/COperationFeedback.h"
#include "platform/clock.h"

namespace {

int64_t monotonicMicroseconds() { return platform::monotonicNanosecondsSinceStart() / 1000; }

// A signal can end nanosleep early; it is then called again with the time that was left.
void sleepMicroseconds(int64_t microseconds) {
  timespec wanted{static_cast<time_t>(microseconds / 1'000'000), static_cast<long>(microseconds % 1'000'000) * 1000};
  timespec rest{};
  while (nanosleep(&wanted, &rest) != 0) wanted = rest;
}

// k starts at 1: 1 gives 20, 2 gives 40, and 30 or more gives 20 << 29 = 10,737,418,240, which
// needs 64 bits.
int64_t stepOf(int32_t k) {
  const int32_t shift = std::min(k, SBandwidthThrottle::maximumStep) - 1;
  return int64_t{20} << shift;
}

}  // namespace

SBandwidthThrottle::SBandwidthThrottle(ClockFunction clock, SleepFunction sleep)
    : m_lastTime{-1, -1},
      m_bytes{0, 0},
      m_delay{0, 0},
      m_streak{0, 0},
      m_limit{0, 0},
      m_clock(clock ? clock : &monotonicMicroseconds),
      m_sleep(sleep ? sleep : &sleepMicroseconds) {}

void SBandwidthThrottle::traffic(int direction, int32_t limit, int32_t localPeer, int64_t bytes,
                                 COperationFeedback* feedback, EErrorCode& status) {
  if (localPeer == 1 || limit <= 0) {
    status.clear();
    return;
  }
  const int d = direction == directionSend ? 0 : 1;
  int64_t delay;
  m_lock.lock();
  const int64_t now = m_clock();
  m_bytes[d] += bytes;
  // The first metered call only starts the window; its bytes are already counted in it.
  if (m_lastTime[d] == -1) m_lastTime[d] = now;
  const int64_t elapsed = now - m_lastTime[d];
  if (elapsed > 1'000'000) {
    // With a limit of 100, 307,200 bytes in 1.5 s are 200 KiB/s, so the window is over: the streak
    // goes from 0 to 1 and the delay from 0 to 20. A second such window adds 40, making 60.
    const double rate = static_cast<double>(m_bytes[d]) / (static_cast<double>(elapsed) / 1'000'000.0) / 1024.0;
    if (rate > static_cast<double>(limit)) {
      // Kept within the step cap so the count itself never overflows either.
      const int32_t k = std::min(std::max(m_streak[d], 0) + 1, maximumStep);
      m_streak[d] = k;
      m_delay[d] = std::min(m_delay[d] + stepOf(k), maximumDelay);
    } else if (m_delay[d] > 0) {
      // A positive streak counts as 0 here, so the steps down start again at 20. From streak 2 and
      // delay 60, one window gives -1 and 40, the next -2 and 0.
      const int32_t k = std::min(-std::min(m_streak[d], 0) + 1, maximumStep);
      m_streak[d] = -k;
      m_delay[d] = std::max<int64_t>(m_delay[d] - stepOf(k), 0);
    }
    m_lastTime[d] = now;
    m_bytes[d] = 0;
  }
  // The copy lets the sleep run without the lock, so other threads can go on metering.
  delay = m_delay[d];
  m_lock.unlock();

  if (delay > 0) {
    const SleepFunction sleep = m_sleep.load();
    // A delay of 2,500,000 becomes two one-second sleeps, each after a stop test, then 500,000
    // without one.
    for (int64_t second = 0; second < delay / 1'000'000; ++second) {
      if (feedback && feedback->checkStop(status)) return;
      sleep(1'000'000);
    }
    if (delay % 1'000'000 != 0) sleep(delay % 1'000'000);
  }
  status.clear();
}

int64_t SBandwidthThrottle::delay(int direction) {
  m_lock.lock();
  const int64_t value = m_delay[direction == 0 ? 0 : 1];
  m_lock.unlock();
  return value;
}

int32_t SBandwidthThrottle::streak(int direction) {
  m_lock.lock();
  const int32_t value = m_streak[direction == 0 ? 0 : 1];
  m_lock.unlock();
  return value;
}

SBandwidthThrottle& bandwidthThrottle() {
  static SBandwidthThrottle* throttle = new SBandwidthThrottle();  // lives to the end: threads may meter at exit
  return *throttle;
}

void setBandwidthLimits(int32_t sendLimit, int32_t receiveLimit) {
  bandwidthThrottle().m_limit[0].store(sendLimit, std::memory_order_relaxed);
  bandwidthThrottle().m_limit[1].store(receiveLimit, std::memory_order_relaxed);
}

void throttleTraffic(int direction, int32_t limit, int32_t localPeer, int64_t bytes, COperationFeedback* feedback,
                     EErrorCode& status) {
  bandwidthThrottle().traffic(direction, limit, localPeer, bytes, feedback, status);
}

namespace {

// One direction's traffic (0 sending, 1 receiving) under that direction's limit; a local peer is
// never held back.
void throttleDirection(int direction, int32_t localPeer, int64_t bytes, COperationFeedback* feedback,
                       EErrorCode& status) {
  if (localPeer == 1) {
    status.clear();
    return;
  }
  SBandwidthThrottle& t = bandwidthThrottle();
  t.traffic(direction, t.m_limit[direction].load(std::memory_order_relaxed), localPeer, bytes, feedback, status);
}

}  // namespace

void throttleSend(int32_t localPeer, int64_t bytes, COperationFeedback* feedback, EErrorCode& status) {
  throttleDirection(0, localPeer, bytes, feedback, status);
}

void throttleReceive(int32_t localPeer, int64_t bytes, COperationFeedback* feedback, EErrorCode& status) {
  throttleDirection(1, localPeer, bytes, feedback, status);
}
