// The auto-reset event: a condition variable with its own lock and a signalled flag.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "foundation/CTyCriticalSection.h"

class CCancellableOperation;

// `set` wakes one waiter; a signal that finds no waiter stays until the next `wait` consumes it.
// Any thread may call every operation; the object must outlive its waiters.
class CTyEvent {
 public:
  CTyEvent();
  virtual ~CTyEvent();
  CTyEvent(const CTyEvent&) = delete;
  CTyEvent& operator=(const CTyEvent&) = delete;

  // Marks the event signalled and wakes one waiter.
  void set();
  // Clears the signal.
  void reset();

  // Waits until the event is signalled and consumes the signal (answer true), or until the
  // deadline passes (answer false). seconds -1 waits without limit. Otherwise the deadline is the
  // current wall-clock second (fraction dropped) plus seconds, so the wait ends on a whole-second
  // boundary and lasts between seconds - 1 and seconds.
  // When relock is given, it is locked before returning in both outcomes, taken while the event's
  // own lock is still held (lock order: the event's lock, then relock). A caller that signals the
  // event while holding relock must take the event's lock first as well.
  bool wait(int32_t seconds, CTyCriticalSection* relock = nullptr);

 private:
  friend class CCancellableOperation;

  pthread_cond_t m_condition;
  CTyCriticalSection m_lock;
  bool m_bsignalled;
  bool m_bconditionInitialised;
};
