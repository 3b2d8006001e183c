// Shared owner of one heap object with a separately allocated reference count. Copies share the object;
// the last holder to release it deletes the object (through its virtual destructor where it has one) and
// the count.
//
// Threads: the count changes atomically, so holders that share an object may be copied and released on
// different threads. One holder object is not guarded, and neither is the object itself.
#pragma once

#include <atomic>
#include <cstdint>

template <class T>
class CAutoRefPtr {
 public:
  // An empty holder.
  CAutoRefPtr() = default;
  // Takes ownership of a new object (null gives an empty holder).
  explicit CAutoRefPtr(T* object) { attach(object); }
  CAutoRefPtr(const CAutoRefPtr& other) : m_pCount(other.m_pCount), m_pObject(other.m_pObject) {
    if (m_pCount) m_pCount->fetch_add(1, std::memory_order_seq_cst);
  }
  CAutoRefPtr& operator=(const CAutoRefPtr& other) {
    if (other.m_pCount) other.m_pCount->fetch_add(1, std::memory_order_seq_cst);  // first: other may be us
    std::atomic<int64_t>* count = other.m_pCount;
    T* object = other.m_pObject;
    release();
    m_pCount = count;
    m_pObject = object;
    return *this;
  }
  ~CAutoRefPtr() { release(); }

  // Gives up this holder's share, then owns the new object alone with a new count of 1 (null: stays empty).
  void attach(T* object) {
    release();
    if (!object) return;
    m_pCount = new std::atomic<int64_t>(1);
    m_pObject = object;
  }

  // Gives up this holder's share; the last share deletes the object and the count. Empty afterwards.
  void release() {
    std::atomic<int64_t>* count = m_pCount;
    T* object = m_pObject;
    m_pCount = nullptr;
    m_pObject = nullptr;
    if (count && count->fetch_sub(1, std::memory_order_seq_cst) == 1) {
      delete object;
      delete count;
    }
  }

  T* get() const { return m_pObject; }
  T* operator->() const { return m_pObject; }
  T& operator*() const { return *m_pObject; }
  bool isEmpty() const { return m_pObject == nullptr; }
  explicit operator bool() const { return m_pObject != nullptr; }

 private:
  std::atomic<int64_t>* m_pCount = nullptr;
  T* m_pObject = nullptr;
};
