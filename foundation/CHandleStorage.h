// The table behind the small integer handles that file systems give out for open files and folders.
// It maps a handle number to the value the file system needs (a descriptor, a folder record, a pair of
// inner handles) and remembers the thread that opened each handle, so that a file system can close
// whatever one thread left open. Numbers are the lowest free ones from 0: they stay small and are reused.
//
// Threads: every operation holds the table's recursive lock for its whole run, so a number is never
// given out twice. lock()/unlock() let an owner walk the table (closing a thread's leftovers) while no
// other thread changes it; the walk may call the table's operations, which take the lock again.
#pragma once

#include <cstdint>
#include "foundation/CTyCriticalSection.h"

#include "foundation/EErrorCode.h"
#include "foundation/map.h"

// The traces and failures every table shares (one definition for all value types).
void traceHandleAdded(int32_t handle);
void traceHandleProvided(int32_t handle);
void handleNotProvided(int32_t handle, EErrorCode& status);
void traceHandleRemoved(int32_t handle);
void handleNotRemoved(int32_t handle, EErrorCode& status);
int32_t currentHandleOwner();

template <class T>
class CHandleStorage {
 public:
  struct THandle {
    T m_value{};
    int32_t m_nOwner = -1;  // the opening thread; -1 only until addHandle has stored it
  };

  // Stores the value under the lowest free number and returns it; the owner is the calling thread.
  // Never fails.
  int32_t addHandle(const T& value) { return addHandle(value, currentHandleOwner()); }
  int32_t addHandle(const T& value, int32_t owner) {
    CTyLockGuard guard(m_lock);
    int32_t handle = 0;
    while (m_table.contains(handle)) ++handle;
    THandle& entry = m_table[handle];
    entry.m_value = value;
    entry.m_nOwner = owner;
    traceHandleAdded(handle);
    return handle;
  }

  // Copies the handle's value into `value` and clears the status. A number not in the table (-1 and
  // removed numbers included) leaves `value` untouched and fails with "cannot provide handle" (level 2,
  // no flags); callers put their operation's prefix in front.
  void provideHandle(int32_t handle, T& value, EErrorCode& status) {
    CTyLockGuard guard(m_lock);
    const THandle* entry = m_table.lookup(handle);
    if (!entry) {
      handleNotProvided(handle, status);
      return;
    }
    value = entry->m_value;
    traceHandleProvided(handle);
    status.clear();
  }

  // Frees the number (the value is destroyed) and clears the status; a number not in the table fails
  // with "cannot remove handle" (level 2, no flags).
  void removeHandle(int32_t handle, EErrorCode& status) {
    CTyLockGuard guard(m_lock);
    if (!m_table.contains(handle)) {
      handleNotRemoved(handle, status);
      return;
    }
    traceHandleRemoved(handle);
    m_table.removeKey(handle);
    status.clear();
  }

  // A handle that `owner` opened (-1: any thread), the first in table order, with its value when asked;
  // -1 when there is none. A thread's leftovers are closed by asking again after each close.
  int32_t firstHandleOf(int32_t owner, T* value = nullptr) {
    CTyLockGuard guard(m_lock);
    for (auto& node : m_table) {
      if (owner != -1 && node.m_value.m_nOwner != owner) continue;
      if (value) *value = node.m_value.m_value;
      return node.m_key;
    }
    return -1;
  }

  uint64_t count() {
    CTyLockGuard guard(m_lock);
    return m_table.count();
  }

  // Forgets every entry (the values are destroyed, nothing is closed).
  void removeAll() {
    CTyLockGuard guard(m_lock);
    m_table.removeAll();
  }

  void lock() { m_lock.lock(); }
  void unlock() { m_lock.unlock(); }

 private:
  map<int32_t, THandle> m_table;
  CTyCriticalSection m_lock;
};
