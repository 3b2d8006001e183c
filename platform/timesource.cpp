/*
 * Implements the waits on the system's clocks and the choice of the process's time source.
 * sleepUnless and waitUntil are built on the virtual sleep and clock methods, so a derived source
 * that overrides those drives both loops in its own time. While g_process is null, processTime
 * falls back to systemTime.
 */
#include "platform/timesource.h"

#include <errno.h>
#include <time.h>

#include <algorithm>
#include <atomic>

#include "platform/clock.h"

namespace platform {

namespace {

std::atomic<CTimeSource*> g_process{nullptr};

}  // namespace

int64_t CTimeSource::monotonicMicroseconds() { return monotonicNanosecondsSinceStart() / 1000; }

bool CTimeSource::wallClockSeconds(int64_t& seconds, int& error) {
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) {
    error = errno;
    return false;
  }
  seconds = static_cast<int64_t>(now);
  return true;
}

void CTimeSource::sleepMilliseconds(int64_t milliseconds) {
  if (milliseconds <= 0) return;
  // nanosleep needs a nanosecond part below one second: 1500 ms becomes 1 s and 500000000 ns.
  struct timespec rest = {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the unslept time back into `rest`, so a signal does not lengthen the total.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

int CTimeSource::pollDescriptors(struct pollfd* descriptors, nfds_t count, int timeoutMilliseconds) {
  return poll(descriptors, count, timeoutMilliseconds);
}

bool CTimeSource::sleepUnless(int64_t milliseconds, const std::function<bool()>& interrupted,
                              int64_t sliceMilliseconds) {
  // A slice of 0 would never reduce `left`, and the loop would not end.
  const int64_t slice = std::max<int64_t>(sliceMilliseconds, 1);
  // 2500 ms in slices of 1000 sleeps 1000, 1000 and 500; `interrupted` is not asked after the last
  // one.
  for (int64_t left = milliseconds; left > 0; left -= slice) {
    if (interrupted && interrupted()) return true;
    sleepMilliseconds(std::min(left, slice));
  }
  return false;
}

bool CTimeSource::waitUntil(int64_t deadline, const std::function<bool()>& done, int64_t sliceMilliseconds) {
  const int64_t slice = std::max<int64_t>(sliceMilliseconds, 1);
  for (;;) {
    // Asked before the clock is read, so a condition met during the last sleep counts even past
    // the deadline.
    if (done()) return true;
    const int64_t left = deadline - monotonicMilliseconds();
    if (left <= 0) return false;
    sleepMilliseconds(std::min(left, slice));
  }
}

CTimeSource& systemTime() {
  // Never destroyed: a detached thread (an abandoned lookup, a tool's reader) may still wait on it
  // while the program's static objects are destroyed at its exit.
  static CTimeSource* const s_system = new CTimeSource;
  return *s_system;
}

CTimeSource& processTime() {
  // The acquire pairs with the exchange in setProcessTime, so a reader sees the source's contents
  // as they were when it was installed.
  CTimeSource* source = g_process.load(std::memory_order_acquire);
  return source ? *source : systemTime();
}

CTimeSource* setProcessTime(CTimeSource* source) {
  CTimeSource* previous = g_process.exchange(source, std::memory_order_acq_rel);
  // Never null, so the caller can hand the answer back later to restore the former source.
  return previous ? previous : &systemTime();
}

}  // namespace platform
