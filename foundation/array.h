// The growable array of the whole system. Elements are contiguous and are moved by copying their bytes
// when the array grows or elements are removed (no copy constructor runs), so element types must be
// relocatable that way: TString (one pointer), numbers, plain records. No lock: a shared array is guarded
// by its owner.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>

#include "foundation/CDataStorage.h"
#include "foundation/ItemTraits.h"

// The number of places growBuffer asks for when `size` elements fill `maxSize` places and n are needed.
uint64_t arrayGrowTarget(uint64_t size, uint64_t maxSize, int32_t growBy, uint64_t n);

template <class T, class Traits = TItemTraits<T> >
class array {
 public:
  array() = default;
  array(const array& other) { copy(other); }
  array& operator=(const array& other) {
    copy(other);
    return *this;
  }
  ~array() { removeAll(); }

  // True when at least n places exist afterwards. A failed allocation answers false and changes nothing.
  bool growBuffer(uint64_t n) {
    if (m_nMaxSize >= n) return true;
    uint64_t places = m_pData ? arrayGrowTarget(m_nSize, m_nMaxSize, m_nGrowBy, n)
                              : (m_nGrowBy > 0 && static_cast<uint64_t>(m_nGrowBy) > n ? m_nGrowBy : n);
    if (places > SIZE_MAX / sizeof(T)) return false;
    T* data = static_cast<T*>(allocateContainerMemory(places, sizeof(T)));
    if (!data) return false;
    if (m_pData) {
      memcpy(static_cast<void*>(data), static_cast<const void*>(m_pData), m_nSize * sizeof(T));
      freeContainerMemory(m_pData);
    }
    m_pData = data;
    m_nMaxSize = places;
    return true;
  }

  // Sets the number of elements to n, constructing default elements or destroying elements at the end;
  // n = 0 frees the memory. A grow-by other than -1 is kept for later growth. False when growing failed
  // (the array is unchanged then).
  bool setCount(uint64_t n, int32_t growBy = -1) {
    if (growBy != -1) m_nGrowBy = growBy;
    if (n == 0) {
      removeAll();
      return true;
    }
    if (n > m_nMaxSize && !growBuffer(n)) return false;
    for (uint64_t i = m_nSize; i < n; ++i) ::new (static_cast<void*>(m_pData + i)) T();
    for (uint64_t i = n; i < m_nSize; ++i) m_pData[i].~T();
    m_nSize = n;
    return true;
  }

  // setCount to the other's size, then assigns each element (strings share their buffers).
  bool copy(const array& other) {
    if (&other == this) return true;
    if (!setCount(other.m_nSize)) return false;
    for (uint64_t i = 0; i < m_nSize; ++i) m_pData[i] = other.m_pData[i];
    return true;
  }

  // Appends a copy of the element; false when growing failed.
  bool add(const T& element) {
    if (m_nSize == m_nMaxSize) {
      if (insideBuffer(&element)) {
        T keep(element);  // the element lives in the buffer that growing frees
        return add(keep);
      }
      if (!growBuffer(m_nSize + 1)) return false;
    }
    ::new (static_cast<void*>(m_pData + m_nSize)) T(element);
    ++m_nSize;
    return true;
  }

  // Destroys `count` elements from index on (clipped to the end) and closes the gap.
  void removeAt(uint64_t index, uint64_t count = 1) {
    if (index >= m_nSize) return;
    if (count > m_nSize - index) count = m_nSize - index;
    for (uint64_t i = index; i < index + count; ++i) m_pData[i].~T();
    memmove(static_cast<void*>(m_pData + index), static_cast<const void*>(m_pData + index + count),
            (m_nSize - index - count) * sizeof(T));
    m_nSize -= count;
  }

  // Destroys every element and frees the memory.
  void removeAll() {
    for (uint64_t i = 0; i < m_nSize; ++i) m_pData[i].~T();
    freeContainerMemory(m_pData);
    m_pData = nullptr;
    m_nSize = m_nMaxSize = 0;
  }

  T& operator[](uint64_t index) { return m_pData[index]; }
  const T& operator[](uint64_t index) const { return m_pData[index]; }
  T* data() const { return m_pData; }
  uint64_t count() const { return m_nSize; }
  uint64_t capacity() const { return m_nMaxSize; }
  bool isEmpty() const { return m_nSize == 0; }

  T* begin() const { return m_pData; }
  T* end() const { return m_pData + m_nSize; }

 private:
  bool insideBuffer(const T* p) const {
    auto at = reinterpret_cast<uintptr_t>(p), start = reinterpret_cast<uintptr_t>(m_pData);
    return m_pData && at >= start && at < start + m_nSize * sizeof(T);
  }

  T* m_pData = nullptr;
  uint64_t m_nSize = 0;
  uint64_t m_nMaxSize = 0;
  int32_t m_nGrowBy = 0;
};

// Splits text into its non-empty tokens: runs of any of the separator characters separate two tokens.
// The array is emptied first. Empty separators give the whole text as one token (none when it is empty).
void stringsWithChar(const TString& text, array<TString>& out, const TString& separators);
