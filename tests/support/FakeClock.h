// A clock source for tests: monotonic microseconds and wall seconds that the test sets, a wall clock
// that can be made to fail, and sleeps that only advance both clocks. Installed for the object's life
// (the tick counter's memory is reset on both ends). Header-only; one object at a time.
#pragma once

#include <cerrno>
#include <cstdint>

#include "foundation/timeutil.h"
#include "platform/wallclock.h"

namespace testsupport {

class CFakeClock {
 public:
  explicit CFakeClock(int64_t wallSeconds = 1700000000, int64_t monotonicMicroseconds = 1000000) {
    state() = SState{monotonicMicroseconds, wallSeconds, false};
    platform::setClockSource(&source());
    resetTickFromEpoch();
  }
  ~CFakeClock() {
    platform::setClockSource(nullptr);
    resetTickFromEpoch();
  }
  CFakeClock(const CFakeClock&) = delete;
  CFakeClock& operator=(const CFakeClock&) = delete;

  void setMonotonic(int64_t microseconds) { state().monotonic = microseconds; }
  void advanceMicroseconds(int64_t microseconds) { state().monotonic += microseconds; }
  void setWall(int64_t seconds) { state().wall = seconds; }
  // While set, reading the wall clock fails (EFAULT).
  void setWallFails(bool fails) {
    state().fails = fails;
    resetTickFromEpoch();
  }

 private:
  struct SState {
    int64_t monotonic;
    int64_t wall;
    bool fails;
  };
  static SState& state() {
    static SState s;
    return s;
  }
  static const platform::SClockSource& source() {
    static const platform::SClockSource s = {
        []() -> int64_t { return state().monotonic; },
        [](int64_t& seconds, int& error) -> bool {
          if (state().fails) {
            error = EFAULT;
            return false;
          }
          seconds = state().wall;
          return true;
        },
        [](int32_t seconds) {
          state().monotonic += int64_t{seconds} * 1000000;
          state().wall += seconds;
        }};
    return s;
  }
};

}  // namespace testsupport
