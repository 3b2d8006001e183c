// The virtual time source of the tests: sleeps do not wait, they move the clocks on and are recorded.
//
// Two kinds:
//   - CFakeClock(wall, monotonic): virtual clocks that the test sets and that sleeps advance; the wall
//     clock can be made to fail.
//   - CFakeClock(testsupport::realClocks): the system's clocks, virtual sleeps (a retry loop's waits
//     are written down instead of slept; what CRecordedSleeps builds on).
// Each object installs itself as the process's time source for its life (platform::setProcessTime;
// the tick counter's memory is reset on both ends), so code that was given no source of its own uses
// it; an object can also be handed to the code under test as its CTimeSource. One object installed
// at a time; make it before the threads that read it start. Header-only.
#pragma once

#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/timeutil.h"
#include "platform/timesource.h"

namespace testsupport {

struct SRealClocks {};
inline constexpr SRealClocks realClocks{};

class CFakeClock : public platform::CTimeSource {
 public:
  explicit CFakeClock(int64_t wallSeconds = 1700000000, int64_t monotonicMicroseconds = 1000000)
      : m_virtual(true), m_monotonic(monotonicMicroseconds), m_wall(wallSeconds) {
    install();
  }
  explicit CFakeClock(SRealClocks) : m_virtual(false) { install(); }
  ~CFakeClock() override {
    platform::setProcessTime(m_previous);
    resetTickFromEpoch();
  }
  CFakeClock(const CFakeClock&) = delete;
  CFakeClock& operator=(const CFakeClock&) = delete;

  void setMonotonic(int64_t microseconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_monotonic = microseconds;
  }
  void advanceMicroseconds(int64_t microseconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_monotonic += microseconds;
  }
  void setWall(int64_t seconds) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_wall = seconds;
  }
  // While set, reading the wall clock fails (EFAULT).
  void setWallFails(bool fails) {
    {
      std::lock_guard<std::mutex> guard(m_lock);
      m_fails = fails;
    }
    resetTickFromEpoch();
  }

  // Every sleep asked for so far, in milliseconds, in order.
  std::vector<int64_t> sleepsMilliseconds() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sleeps;
  }
  // The same in whole seconds (each sleep rounded down).
  std::vector<int> sleeps() {
    std::vector<int> seconds;
    for (int64_t milliseconds : sleepsMilliseconds()) seconds.push_back(static_cast<int>(milliseconds / 1000));
    return seconds;
  }
  int totalSeconds() {
    int64_t total = 0;
    for (int64_t milliseconds : sleepsMilliseconds()) total += milliseconds;
    return static_cast<int>(total / 1000);
  }
  void clear() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.clear();
  }

  int64_t monotonicMicroseconds() override {
    if (!m_virtual) return platform::CTimeSource::monotonicMicroseconds();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_monotonic;
  }
  bool wallClockSeconds(int64_t& seconds, int& error) override {
    if (!m_virtual) return platform::CTimeSource::wallClockSeconds(seconds, error);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_fails) {
      error = EFAULT;
      return false;
    }
    seconds = m_wall;
    return true;
  }
  // Virtual clocks: only what is ready now; a timeout moves the monotonic clock on by its length (it
  // is not recorded as a sleep). No limit (-1) waits for real.
  int pollDescriptors(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds) override {
    if (!m_virtual) return platform::CTimeSource::pollDescriptors(descriptors, count, timeoutMilliseconds);
    const int ready = poll(descriptors, count, timeoutMilliseconds < 0 ? -1 : 0);
    if (ready != 0 || timeoutMilliseconds <= 0) return ready;
    advanceMicroseconds(int64_t{timeoutMilliseconds} * 1000);
    return 0;
  }
  // Records the sleep and, with virtual clocks, moves both clocks on by it (the wall clock by the
  // whole seconds the monotonic one passes).
  void sleepMilliseconds(int64_t milliseconds) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.push_back(milliseconds);
    if (!m_virtual || milliseconds <= 0) return;
    const int64_t before = m_monotonic;
    m_monotonic += milliseconds * 1000;
    m_wall += m_monotonic / 1000000 - before / 1000000;
  }

 private:
  void install() {
    m_previous = platform::setProcessTime(this);
    resetTickFromEpoch();
  }

  const bool m_virtual;
  std::mutex m_lock;
  int64_t m_monotonic = 0;
  int64_t m_wall = 0;
  bool m_fails = false;
  std::vector<int64_t> m_sleeps;
  platform::CTimeSource* m_previous = nullptr;
};

}  // namespace testsupport
