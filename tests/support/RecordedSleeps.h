// Records the one-second sleeps of retry loops instead of sleeping: while an object lives, the
// process's sleep (platform::sleepSeconds) only writes down how long it was asked to sleep.
// Header-only. One object at a time; make it before the threads that sleep start.
#pragma once

#include <mutex>
#include <vector>

#include "platform/sleep.h"

namespace testsupport {

class CRecordedSleeps {
 public:
  CRecordedSleeps() {
    clear();
    m_previous = platform::setSleepFunction(&CRecordedSleeps::record);
  }
  ~CRecordedSleeps() { platform::setSleepFunction(m_previous); }
  CRecordedSleeps(const CRecordedSleeps&) = delete;
  CRecordedSleeps& operator=(const CRecordedSleeps&) = delete;

  // Every sleep asked for so far, in seconds, in order.
  std::vector<int> sleeps() {
    std::lock_guard<std::mutex> guard(lock());
    return store();
  }
  int totalSeconds() {
    int total = 0;
    for (int s : sleeps()) total += s;
    return total;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock());
    store().clear();
  }

 private:
  static void record(int seconds) {
    std::lock_guard<std::mutex> guard(lock());
    store().push_back(seconds);
  }
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<int>& store() {
    static std::vector<int> s;
    return s;
  }

  platform::SleepFunction m_previous;
};

}  // namespace testsupport
