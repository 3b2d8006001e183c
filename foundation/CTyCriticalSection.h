// The recursive mutex that every lock of the system is.
#pragma once

#include <pthread.h>

// A recursive POSIX mutex: the thread that holds it may lock it again (and must unlock it as often).
// Lock and unlock report no failures. Any thread may use it; the object must outlive every user.
class CTyCriticalSection {
 public:
  CTyCriticalSection();
  ~CTyCriticalSection();
  CTyCriticalSection(const CTyCriticalSection&) = delete;
  CTyCriticalSection& operator=(const CTyCriticalSection&) = delete;

  void lock() { pthread_mutex_lock(&m_mutex); }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

  // Moves the other object's mutex into this one: this one becomes initialised, the other one not,
  // so only this one destroys it. This object's own mutex is destroyed first. Both must be unlocked
  // and unused by other threads during the call; the other object is not usable as a lock afterwards.
  // Answers this object.
  virtual CTyCriticalSection& takeOver(CTyCriticalSection& other);

  // The POSIX mutex, for condition waits (CTyEvent).
  pthread_mutex_t* nativeMutex() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
  bool m_binitialised;
};

// Holds a CTyCriticalSection for the life of a scope.
class CTyLockGuard {
 public:
  explicit CTyLockGuard(CTyCriticalSection& section) : m_section(section) { m_section.lock(); }
  ~CTyLockGuard() { m_section.unlock(); }
  CTyLockGuard(const CTyLockGuard&) = delete;
  CTyLockGuard& operator=(const CTyLockGuard&) = delete;

 private:
  CTyCriticalSection& m_section;
};
