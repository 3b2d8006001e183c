#include "foundation/CTyEvent.h"

#include <errno.h>
#include <time.h>

#include "platform/wallclock.h"

CTyEvent::CTyEvent() : m_bsignalled(false), m_bconditionInitialised(false) {
  pthread_cond_init(&m_condition, nullptr);
  m_bconditionInitialised = true;
}

CTyEvent::~CTyEvent() {
  if (m_bconditionInitialised) pthread_cond_destroy(&m_condition);
  m_bconditionInitialised = false;
  m_bsignalled = false;
}

void CTyEvent::set() {
  m_lock.lock();
  m_bsignalled = true;
  pthread_cond_signal(&m_condition);
  m_lock.unlock();
}

void CTyEvent::reset() {
  m_lock.lock();
  m_bsignalled = false;
  m_lock.unlock();
}

bool CTyEvent::wait(int32_t seconds, CTyCriticalSection* relock) {
  bool answer = false;
  m_lock.lock();
  if (seconds == -1) {
    while (!m_bsignalled) pthread_cond_wait(&m_condition, m_lock.nativeMutex());
    m_bsignalled = false;
    if (relock) relock->lock();
    answer = true;
  } else {
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(platform::realWallClockSecond() + seconds);
    deadline.tv_nsec = 0;
    for (;;) {
      if (m_bsignalled) {
        m_bsignalled = false;
        if (relock) relock->lock();
        answer = true;
        break;
      }
      int result = pthread_cond_timedwait(&m_condition, m_lock.nativeMutex(), &deadline);
      if (result == ETIMEDOUT) {
        // A signal that raced with the time-out still counts: the setter held our lock, so the flag
        // is final here. Without this, an operation finished at that moment would look abandoned
        // to its caller while its thread already decided not to delete itself.
        if (m_bsignalled) {
          m_bsignalled = false;
          answer = true;
        }
        if (relock) relock->lock();
        break;
      }
    }
  }
  m_lock.unlock();
  return answer;
}
