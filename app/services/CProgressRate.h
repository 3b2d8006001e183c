// The speed the headless progress line shows: how fast the run's done bytes grew over its newest ten
// seconds, from the line's own readings of that count. The count the line shows as "done" and the speed
// beside it thus come from one figure: a run that has done 3.2 MB within a second never shows a few
// hundred bytes a second (a meter of the bytes sent alone, averaged over ten seconds the run has not had
// yet, did). A count that falls (a new phase starts it anew) starts the readings anew.
//
// Threads: the main thread's progress line owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

class CProgressRate {
 public:
  // Forgets every reading (a new run).
  void reset() { m_readings.clear(); }
  // Adds a reading: the monotonic clock's microseconds and the bytes done by then. A reading older than
  // the newest one is ignored.
  void add(int64_t microseconds, int64_t doneBytes);
  // Bytes per second over the readings of the newest ten seconds; -1 while those span less than one
  // second (too short a time to tell a speed).
  double bytesPerSecond() const;

 private:
  std::deque<std::pair<int64_t, int64_t>> m_readings;  // (microseconds, bytes done), oldest first
};
