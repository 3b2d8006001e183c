// The chained hash map of the whole system.
//
// Keys hash into bins; a bin is a chain of nodes, newest first. The bin count follows a fixed table of
// primes and changes with the number of entries (grow above 2.25 entries per bin, shrink below 0.25 for
// tables of 68 bins or more). Iteration visits bin 0 to the last bin, each bin from its newest node:
// this order is the order in which maps are written to files and to the wire, so it must not change.
//
// Nodes live in blocks of 10 taken from one allocation and are recycled through a free list; blocks are
// freed only when the map becomes empty. The map has no lock: a shared map is guarded by its owner.
// Keys are passed as KTraits::TArg (zero-terminated text for TString keys).
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "foundation/CDataStorage.h"
#include "foundation/ItemTraits.h"

// Bin count for n entries at the given optimal load: the first prime of the table that is at least
// n / optimalLoad (single precision, truncated), or that estimate itself past the table's end.
uint32_t mapBinCountFor(uint64_t n, float optimalLoad);
// The grow threshold (hi × bins, truncated) and the shrink threshold (lo × bins, truncated; 0 below 17).
void mapThresholds(uint32_t bins, float hiFactor, float loFactor, uint64_t& hiThreshold, uint64_t& loThreshold);
// Prime table entry i (0 to 60; entry 60 is the end mark 4294967295).
uint32_t mapPrime(int index);

template <class K, class V, class KTraits = TItemTraits<K>, class VTraits = TItemTraits<V> >
class map {
 public:
  typedef typename KTraits::TArg KArg;

  struct CNode {
    K m_key;
    V m_value;
    CNode* m_pNext;
    uint32_t m_nHash;
  };

  constexpr map() = default;
  map(const map& other) { copy(other); }
  map& operator=(const map& other) {
    copy(other);
    return *this;
  }
  ~map() { removeAll(); }

  // Reference to the key's value; an absent key is inserted with a default value (empty string, 0, false,
  // a default record). The reference stays valid until the entry is removed (nodes never move).
  V& operator[](KArg key) {
    uint32_t bin, hash;
    CNode* prev;
    CNode* node = GetNode(key, bin, hash, prev);
    if (node) return node->m_value;
    return NewNode(key, bin, hash)->m_value;
  }

  // Read-only lookup: the key's value, or one shared static empty value when the key is absent. Inserts
  // nothing, so concurrent readers of an unchanging map need no lock. Callers never modify the result.
  const V& valueForKey(KArg key) const {
    const V* value = lookup(key);
    return value ? *value : VTraits::emptyValue();
  }

  // Pointer to the key's value, or null when absent. Inserts nothing.
  V* lookup(KArg key) { return findValue(key); }
  const V* lookup(KArg key) const { return findValue(key); }
  bool contains(KArg key) const { return lookup(key) != nullptr; }

  // Removes the key's entry; false (and nothing changed) when the key is absent.
  bool removeKey(KArg key) {
    uint32_t bin, hash;
    CNode* prev;
    CNode* node = GetNode(key, bin, hash, prev);
    if (!node) return false;
    if (prev) prev->m_pNext = node->m_pNext;
    else m_ppBins[bin] = node->m_pNext;
    FreeNode(node);
    return true;
  }

  // Removes every entry and frees the nodes, blocks and bins. The bin count stays, so the next insertion
  // allocates that many bins again.
  void removeAll() {
    ++m_nLockCount;
    if (m_ppBins) {
      for (uint32_t i = 0; i < m_nBins; ++i) {
        CNode* node = m_ppBins[i];
        while (node) {
          CNode* next = node->m_pNext;
          FreeNode(node);
          node = next;
        }
      }
      freeContainerMemory(m_ppBins);
    }
    m_ppBins = nullptr;
    m_nElements = 0;
    CDataStorage::freeChain(m_pBlocks);
    m_pFree = nullptr;
    --m_nLockCount;
  }

  // Redistributes the nodes into `bins` bins (0: the count chosen for the current number of entries).
  // When the new bins cannot be allocated the map keeps its old bins, which stay correct.
  void rehash(uint32_t bins = 0) {
    if (bins == 0) bins = mapBinCountFor(m_nElements, m_fOptimalLoad);
    if (bins == m_nBins) return;
    if (!m_ppBins) {
      m_nBins = bins;
      updateThresholds();
      return;
    }
    auto** newBins = static_cast<CNode**>(allocateContainerMemory(bins, sizeof(CNode*)));
    if (!newBins) return;
    for (uint32_t i = 0; i < m_nBins; ++i) {
      CNode* node = m_ppBins[i];
      while (node) {
        CNode* next = node->m_pNext;
        uint32_t target = node->m_nHash % bins;
        node->m_pNext = newBins[target];
        newBins[target] = node;
        node = next;
      }
    }
    freeContainerMemory(m_ppBins);
    m_ppBins = newBins;
    m_nBins = bins;
    updateThresholds();
  }

  // This map becomes a copy of the other: emptied, then every entry of the other set in its iteration
  // order (string values share their buffers).
  void copy(const map& other) {
    if (&other == this) return;
    removeAll();
    for (CNode* node = other.first(); node; node = other.next(node))
      (*this)[KTraits::argOf(node->m_key)] = node->m_value;
  }

  // Exchanges the contents of two maps (entries, bins, blocks and settings); no entry is copied or
  // moved, so references to values stay valid and now belong to the other map.
  void swap(map& other) {
    if (&other == this) return;
    map* a = this;
    map* b = &other;
    std::swap(a->m_ppBins, b->m_ppBins);
    std::swap(a->m_nElements, b->m_nElements);
    std::swap(a->m_nBins, b->m_nBins);
    std::swap(a->m_fOptimalLoad, b->m_fOptimalLoad);
    std::swap(a->m_fLoThreshold, b->m_fLoThreshold);
    std::swap(a->m_fHiThreshold, b->m_fHiThreshold);
    std::swap(a->m_nHiRehashThreshold, b->m_nHiRehashThreshold);
    std::swap(a->m_nLoRehashThreshold, b->m_nLoRehashThreshold);
    std::swap(a->m_nLockCount, b->m_nLockCount);
    std::swap(a->m_nBlockSize, b->m_nBlockSize);
    std::swap(a->m_pBlocks, b->m_pBlocks);
    std::swap(a->m_pFree, b->m_pFree);
  }

  uint64_t count() const { return m_nElements; }
  bool isEmpty() const { return m_nElements == 0; }
  uint32_t binCount() const { return m_nBins; }
  bool hasBins() const { return m_ppBins != nullptr; }

  // While locked (the calls nest), no insertion or removal changes the bin count, so a walk may remove
  // the node it stands on after taking its successor.
  void lockRehash() { ++m_nLockCount; }
  void unlockRehash() { --m_nLockCount; }

  // The key's node or null; also the key's bin and hash and the node before it in its bin (null when the
  // node is the bin's head).
  CNode* GetNode(KArg key, uint32_t& bin, uint32_t& hash, CNode*& prev) const {
    hash = KTraits::hash(key);
    bin = hash % m_nBins;
    prev = nullptr;
    if (!m_ppBins) return nullptr;
    for (CNode* node = m_ppBins[bin]; node; prev = node, node = node->m_pNext)
      if (node->m_nHash == hash && KTraits::equal(node->m_key, key)) return node;
    prev = nullptr;
    return nullptr;
  }

  // Takes a node (a new block of m_nBlockSize nodes when none is free), constructs the key and a default
  // value and links the node at the head of `bin`; grows the table when the count passes the threshold.
  // The caller has checked that the key is absent; bin and hash come from GetNode.
  CNode* NewNode(KArg key, uint32_t bin, uint32_t hash) {
    if (!m_ppBins) {
      m_ppBins = static_cast<CNode**>(allocateContainerMemoryOrDie(m_nBins, sizeof(CNode*)));
      updateThresholds();
    }
    if (!m_pFree) {
      CDataStorage* block = CDataStorage::create(m_pBlocks, m_nBlockSize, sizeof(CNode), alignof(CNode));
      char* nodes = static_cast<char*>(block->nodes(alignof(CNode)));
      for (uint32_t i = m_nBlockSize; i-- > 0;) pushFree(nodes + i * sizeof(CNode));
    }
    void* place = m_pFree;
    m_pFree = *static_cast<void**>(place);
    CNode* node = ::new (place) CNode{KTraits::make(key), V(), m_ppBins[bin], hash};
    m_ppBins[bin] = node;
    ++m_nElements;
    if (m_nElements > m_nHiRehashThreshold && m_nLockCount == 0)
      rehash(mapBinCountFor(m_nElements, m_fOptimalLoad));
    return node;
  }

  // Destroys value and key and returns the node to the free list; the caller has unlinked it. Shrinks the
  // table when the count falls below the threshold; frees every block when the map becomes empty.
  void FreeNode(CNode* node) {
    node->~CNode();
    pushFree(node);
    --m_nElements;
    if (m_nElements < m_nLoRehashThreshold && m_nLockCount == 0)
      rehash(mapBinCountFor(m_nElements, m_fOptimalLoad));
    if (m_nElements == 0) {
      CDataStorage::freeChain(m_pBlocks);
      m_pFree = nullptr;
    }
  }

  // Iteration in the map's order: bin by bin, each bin from its newest node.
  CNode* first() const { return firstFrom(0); }
  CNode* next(const CNode* node) const {
    if (node->m_pNext) return node->m_pNext;
    return firstFrom(node->m_nHash % m_nBins + 1);
  }

  class iterator {
   public:
    iterator(const map* owner, CNode* node) : m_pOwner(owner), m_pNode(node) {}
    CNode& operator*() const { return *m_pNode; }
    CNode* operator->() const { return m_pNode; }
    iterator& operator++() {
      m_pNode = m_pOwner->next(m_pNode);
      return *this;
    }
    bool operator!=(const iterator& other) const { return m_pNode != other.m_pNode; }
    bool operator==(const iterator& other) const { return m_pNode == other.m_pNode; }

   private:
    const map* m_pOwner;
    CNode* m_pNode;
  };
  iterator begin() const { return iterator(this, first()); }
  iterator end() const { return iterator(this, nullptr); }

 private:
  V* findValue(KArg key) const {
    uint32_t bin, hash;
    CNode* prev;
    CNode* node = GetNode(key, bin, hash, prev);
    return node ? &node->m_value : nullptr;
  }
  CNode* firstFrom(uint32_t bin) const {
    if (!m_ppBins) return nullptr;
    for (; bin < m_nBins; ++bin)
      if (m_ppBins[bin]) return m_ppBins[bin];
    return nullptr;
  }
  void pushFree(void* place) {
    *static_cast<void**>(place) = m_pFree;
    m_pFree = place;
  }
  void updateThresholds() {
    mapThresholds(m_nBins, m_fHiThreshold, m_fLoThreshold, m_nHiRehashThreshold, m_nLoRehashThreshold);
  }

  CNode** m_ppBins = nullptr;
  uint64_t m_nElements = 0;
  uint32_t m_nBins = 17;
  float m_fOptimalLoad = 0.75f;
  float m_fLoThreshold = 0.25f;
  float m_fHiThreshold = 2.25f;
  uint64_t m_nHiRehashThreshold = 38;
  uint64_t m_nLoRehashThreshold = 0;
  uint64_t m_nLockCount = 0;
  uint32_t m_nBlockSize = 10;
  CDataStorage* m_pBlocks = nullptr;
  void* m_pFree = nullptr;  // free nodes are raw storage whose first word links the next free node
};
