/*
 * Sets up a recursive POSIX mutex and tracks in one flag which object must destroy it. The
 * constructor sets the flag, takeOver passes it on, and the destructor acts only when it is set.
 */
#include "foundation/CTyCriticalSection.h"

#include <string.h>

CTyCriticalSection::CTyCriticalSection() : m_binitialised(false) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&m_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  m_binitialised = true;
}

CTyCriticalSection::~CTyCriticalSection() {
  if (m_binitialised) pthread_mutex_destroy(&m_mutex);
  m_binitialised = false;
}

CTyCriticalSection& CTyCriticalSection::takeOver(CTyCriticalSection& other) {
  // Without this test the object would destroy its own mutex and then keep using it.
  if (&other == this) return *this;
  // Our own mutex would otherwise be overwritten while still initialised.
  if (m_binitialised) pthread_mutex_destroy(&m_mutex);
  memcpy(&m_mutex, &other.m_mutex, sizeof m_mutex);
  m_binitialised = true;
  other.m_binitialised = false;
  return *this;
}
