// The table behind the small integer handles that file systems give out for open files and folders.
// It maps a handle number to the value the file system needs (a descriptor, a folder record, a pair of
// inner handles) and remembers the thread that opened each handle, so that a file system can close
// whatever one thread left open. Numbers are the lowest free ones from 0: they stay small and are reused.
//
// Threads: every operation holds the table's recursive lock for its whole run, so a number is never
// given out twice. lock()/unlock() let an owner walk the table (closing a thread's leftovers) while no
// other thread changes it; the walk may call the table's operations, which take the lock again.
//
// Owners: a handle belongs to the thread that opened it. `provideHandle` and `removeHandle` refuse a
// number that another thread opened ("handle %i was opened by another thread"), because thread ids and
// handle numbers are both reused: a stale number kept by one worker must never reach another worker's
// new file. Only a sweep (CHandleSweep: `destroy`, `closeHandles` of another thread) reaches every
// owner's handles, on the thread that holds the sweep.
#pragma once

#include <cstdint>
#include <vector>
#include "foundation/CTyCriticalSection.h"

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// The traces and failures every table shares (one definition for all value types).
void traceHandleAdded(int32_t handle);
void traceHandleProvided(int32_t handle);
void handleNotProvided(int32_t handle, EErrorCode& status);
void traceHandleRemoved(int32_t handle);
void handleNotRemoved(int32_t handle, EErrorCode& status);
void handleOfAnotherThread(int32_t handle, EErrorCode& status);
int32_t currentHandleOwner();

// What a lookup found, for callers whose texts differ between a missing and a foreign number.
enum EHandleLookup { handle_found, handle_missing, handle_foreign };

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
  // no flags); a number another thread opened leaves it untouched too and fails with "handle %i was
  // opened by another thread" (level 2, no-retry flag). Callers put their operation's prefix in front.
  EHandleLookup provideHandle(int32_t handle, T& value, EErrorCode& status) {
    CTyLockGuard guard(m_lock);
    const THandle* entry = m_table.lookup(handle);
    if (!entry) {
      handleNotProvided(handle, status);
      return handle_missing;
    }
    if (!mayUse(*entry)) {
      handleOfAnotherThread(handle, status);
      return handle_foreign;
    }
    value = entry->m_value;
    traceHandleProvided(handle);
    status.clear();
    return handle_found;
  }

  // Frees the number (the value is destroyed) and clears the status; a number not in the table fails
  // with "cannot remove handle" (level 2, no flags), a number of another thread as `provideHandle` says
  // (and stays).
  EHandleLookup removeHandle(int32_t handle, EErrorCode& status) {
    CTyLockGuard guard(m_lock);
    const THandle* entry = m_table.lookup(handle);
    if (!entry) {
      handleNotRemoved(handle, status);
      return handle_missing;
    }
    if (!mayUse(*entry)) {
      handleOfAnotherThread(handle, status);
      return handle_foreign;
    }
    traceHandleRemoved(handle);
    m_table.removeKey(handle);
    status.clear();
    return handle_found;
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

  // The same, the last in table order (the highest number): closing a thread's leftovers from the end
  // closes the newest first.
  int32_t lastHandleOf(int32_t owner, T* value = nullptr) {
    CTyLockGuard guard(m_lock);
    int32_t found = -1;
    for (auto& node : m_table) {
      if (owner != -1 && node.m_value.m_nOwner != owner) continue;
      if (value) *value = node.m_value.m_value;
      found = node.m_key;
    }
    return found;
  }

  // Every handle that `owner` opened (-1: any thread), in table order: a caller that closes them
  // one by one tries each once, whatever the closes answer.
  std::vector<int32_t> handlesOf(int32_t owner) {
    CTyLockGuard guard(m_lock);
    std::vector<int32_t> found;
    for (auto& node : m_table) {
      if (owner == -1 || node.m_value.m_nOwner == owner) found.push_back(node.m_key);
    }
    return found;
  }

  // The thread that opened the handle; -1 for a number not in the table.
  int32_t ownerOf(int32_t handle) {
    CTyLockGuard guard(m_lock);
    const THandle* entry = m_table.lookup(handle);
    return entry ? entry->m_nOwner : -1;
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
  template <class U>
  friend class CHandleSweep;

  // Under the lock. The sweeping thread holds the lock for the whole sweep, so no other thread can see
  // m_nSweeper set.
  bool mayUse(const THandle& entry) const {
    const int32_t caller = currentHandleOwner();
    return entry.m_nOwner == caller || (m_nSweepDepth > 0 && m_nSweeper == caller);
  }

  map<int32_t, THandle> m_table;
  CTyCriticalSection m_lock;
  int32_t m_nSweeper = -1;
  int32_t m_nSweepDepth = 0;
};

// While it lives, the calling thread holds the table's lock and may provide and remove every owner's
// handles: the sweep of `destroy` and of `closeHandles` for another thread. Other threads wait for
// the table until it ends. Sweeps nest.
template <class T>
class CHandleSweep {
 public:
  explicit CHandleSweep(CHandleStorage<T>& table) : m_table(table) {
    m_table.lock();
    m_table.m_nSweeper = currentHandleOwner();
    ++m_table.m_nSweepDepth;
  }
  ~CHandleSweep() {
    if (--m_table.m_nSweepDepth == 0) m_table.m_nSweeper = -1;
    m_table.unlock();
  }
  CHandleSweep(const CHandleSweep&) = delete;
  CHandleSweep& operator=(const CHandleSweep&) = delete;

 private:
  CHandleStorage<T>& m_table;
};

// The lookup a handle operation starts with. On success `value` is filled and true answered. A missing
// number fails with "<operation>: cannot find appropriate handle", another thread's number with
// "<operation>: handle %i was opened by another thread" (no-retry flag), and false is answered.
template <class T>
bool lookUpHandle(CHandleStorage<T>& table, int32_t handle, T& value, const char* operation, EErrorCode& status) {
  const EHandleLookup found = table.provideHandle(handle, value, status);
  if (found == handle_found) return true;
  if (found == handle_missing) {
    status.setFailuref("%s: cannot find appropriate handle", operation);
  } else {
    const TString prefix("%s: ", operation);
    status.addPrefix(prefix.c_str());
  }
  return false;
}
