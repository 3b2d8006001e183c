// A bounded wait for something a test cannot be told of directly (another process's files, a
// program's end): the condition is looked at every 50 ms until it holds or the time is up. Header-only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// True as soon as `condition` holds; false when it did not within `seconds`.
inline bool waitFor(const std::function<bool()>& condition, int seconds = 60) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace testsupport
