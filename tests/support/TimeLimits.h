// The one place that says how long a test that measures real time may take (a quick tool is not
// waited for, a stop is honoured soon). Such limits are written as `realTimeLimit(seconds)`: the
// seconds the code under test should need, times TESSALY_TEST_TIME_SCALE (a number above 0; default
// 2), so a loaded machine (sanitizers, several builds at once) does not fail them. Waits that only
// count time are better driven by virtual time (FakeClock.h) than bounded here. Header-only.
#pragma once

#include <cstdlib>

namespace testsupport {

inline double realTimeLimit(double seconds) {
  const char* text = getenv("TESSALY_TEST_TIME_SCALE");
  const double scale = text && *text ? atof(text) : 0;
  return seconds * (scale > 0 ? scale : 2.0);
}

}  // namespace testsupport
