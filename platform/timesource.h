// The time source: the monotonic clock, the wall clock, an interruptible sleep and a deadline wait
// behind one interface, so that whatever waits (the retry rule, sockets, child-process waits, the
// tick counter) can be driven by virtual time in tests instead of sleeping.
//
// Code that waits holds a CTimeSource pointer given to it (null: `processTime()` at the moment of
// use). `systemTime()` is the system's clocks; tests hand a virtual source to the object under test,
// or install one for the whole process with `setProcessTime` (tests/support/FakeClock.h does both).
// A virtual source must never be given to a wait whose end depends on another thread or a peer while
// its time does not move (a poll on a socket): such waits keep `systemTime()` unless a test gives them
// a source on purpose.
//
// Threads: every operation may be called from any thread at once.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>

namespace platform {

class CTimeSource {
 public:
  virtual ~CTimeSource() = default;

  // Monotonic microseconds since the process's start instant (the trace log's instant). Never goes
  // back.
  virtual int64_t monotonicMicroseconds();
  // The system clock in whole seconds since 1970 (`time`); false with the errno value on failure.
  virtual bool wallClockSeconds(int64_t& seconds, int& error);
  // Blocks the calling thread for `milliseconds` (nothing for 0 or less), restarted after signals.
  virtual void sleepMilliseconds(int64_t milliseconds);
  // Waits for events on descriptors as poll(2) does, for at most `timeoutMilliseconds` (-1: no
  // limit), and answers as poll does (errno set on -1). A virtual source answers what is ready now,
  // and counts a timeout as time that passed.
  virtual int pollDescriptors(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds);

  // Monotonic milliseconds since the start instant.
  int64_t monotonicMilliseconds() { return monotonicMicroseconds() / 1000; }
  // The interruptible sleep: sleeps `milliseconds` in slices of at most `sliceMilliseconds`, asking
  // `interrupted` (null: never) before each slice. Answers true when `interrupted` ended it early,
  // false when the whole time was slept.
  bool sleepUnless(int64_t milliseconds, const std::function<bool()>& interrupted, int64_t sliceMilliseconds = 1000);
  // The deadline wait: asks `done` until it answers true (then answers true) or the monotonic
  // millisecond `deadline` has come (then false), sleeping at most `sliceMilliseconds` between two
  // questions. `done` is asked at least once.
  bool waitUntil(int64_t deadline, const std::function<bool()>& done, int64_t sliceMilliseconds = 1000);
};

// The system's clocks: CLOCK_MONOTONIC, time(), nanosleep.
CTimeSource& systemTime();

// The source of code that was given none: `systemTime()` unless a test installed another.
CTimeSource& processTime();

// Installs `source` as the process's source (null: `systemTime()`) and answers the one it replaces.
// The source must outlive its use; a test installs it before the threads that read it start.
CTimeSource* setProcessTime(CTimeSource* source);

// `time` when given, else the process's source.
inline CTimeSource& timeOr(CTimeSource* time) { return time ? *time : processTime(); }

}  // namespace platform
