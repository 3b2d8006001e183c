// The process-wide bandwidth throttle: every metered byte a socket sends or receives is counted
// against the user's two limits (KiB per second, 0 = none), and a calling thread whose direction
// runs above its limit is slowed down by an adaptive delay.
//
// The delay is measured per window of a little over one second. Each window measured above the
// limit adds 20, 40, 80, ... microseconds (so 20 x (2^k - 1) after k such windows); each window at
// or under the limit takes the same doubling steps off again until the delay is 0. The steps and
// the delay are capped (2^30 x 20 us per step, 60 s in all), so a long overshoot cannot overflow.
//
// Threads: any thread may meter at any time. The lock is held only for the arithmetic, never
// while sleeping. The limits are atomics written by the application's main thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"

class COperationFeedback;

struct SBandwidthThrottle {
  // Microseconds on a monotonic clock.
  using ClockFunction = int64_t (*)();
  // Sleeps that many microseconds (below one second; whole seconds are slept one by one).
  using SleepFunction = void (*)(int64_t microseconds);

  static constexpr int directionSend = 0;
  static constexpr int directionReceive = 1;
  static constexpr int32_t maximumStep = 30;               // 20 us << 29 per step at most
  static constexpr int64_t maximumDelay = 60'000'000;      // 60 s

  // A null clock or sleeper takes the process's monotonic clock or the real sleep. Tests make
  // their own throttle with injected ones; the process-wide throttle uses the real ones.
  explicit SBandwidthThrottle(ClockFunction clock = nullptr, SleepFunction sleep = nullptr);

  // Meters `bytes` in `direction` (0 sending, 1 receiving) against `limit`, then sleeps the
  // direction's current delay. A local peer (1) or a limit of 0 or less returns at once. Fails
  // only when the feedback asks to stop between the seconds of a sleep (its stop status then
  // stands); otherwise clears the status.
  void traffic(int direction, int32_t limit, int32_t localPeer, int64_t bytes, COperationFeedback* feedback,
               EErrorCode& status);

  // The current delay and streak of a direction, read under the lock (for tests and diagnostics).
  int64_t delay(int direction);
  int32_t streak(int direction);

  CTyCriticalSection m_lock;
  int64_t m_lastTime[2];   // start of the measuring window; -1 before the first metered call
  int64_t m_bytes[2];      // bytes metered in the window
  int64_t m_delay[2];      // microseconds every metered call sleeps
  int32_t m_streak[2];     // >0 windows above the limit in a row, <0 windows at or under it
  std::atomic<int32_t> m_limit[2];  // KiB per second; 0 or less: no limit

  ClockFunction m_clock;
  std::atomic<SleepFunction> m_sleep;
};

// The one throttle of the process, made on first use and kept until the process ends.
SBandwidthThrottle& bandwidthThrottle();

// Sets the process-wide limits in KiB per second (0: no limit). Any thread may call it.
void setBandwidthLimits(int32_t sendLimit, int32_t receiveLimit);

// Meter with the process-wide throttle and its current limit of that direction; see traffic.
void throttleSend(int32_t localPeer, int64_t bytes, COperationFeedback* feedback, EErrorCode& status);
void throttleReceive(int32_t localPeer, int64_t bytes, COperationFeedback* feedback, EErrorCode& status);
// The common body of both, with an explicit direction and limit.
void throttleTraffic(int direction, int32_t limit, int32_t localPeer, int64_t bytes, COperationFeedback* feedback,
                     EErrorCode& status);
