// The doubly linked list of the whole system. Nodes live in blocks of 10 from one allocation and are
// recycled through a free list; the blocks are freed when the list becomes empty. No lock: a shared list
// is guarded by its owner. Elements are passed as Traits::TArg (zero-terminated text for TString).
#pragma once

#include <cstdint>
#include <new>

#include "foundation/CDataStorage.h"
#include "foundation/ItemTraits.h"

template <class T, class Traits = TItemTraits<T> >
class list {
 public:
  typedef typename Traits::TArg TArg;

  struct CNode {
    CNode* m_pNext;
    CNode* m_pPrev;
    T m_element;
  };

  list() = default;
  list(const list& other) { copy(other); }
  list& operator=(const list& other) {
    copy(other);
    return *this;
  }
  ~list() { removeAll(); }

  // Takes a node from the free list, constructs the element and stores both links; adds 1 to the count.
  // The caller links the neighbours and the head or tail.
  CNode* NewNode(TArg element, CNode* prev, CNode* next) {
    return ::new (takeNode()) CNode{next, prev, Traits::make(element)};
  }

  CNode* addHead(TArg element) { return linkHead(NewNode(element, nullptr, m_pHead)); }
  CNode* addTail(TArg element) { return linkTail(NewNode(element, m_pTail, nullptr)); }
  // Appends a default-constructed element (for element types that are not copied, such as events).
  CNode* addTail() { return linkTail(::new (takeNode()) CNode{nullptr, m_pTail, T()}); }

  // Unlinks the node, destroys its element and returns the node to the free list.
  void removeAt(CNode* node) {
    if (node->m_pPrev) node->m_pPrev->m_pNext = node->m_pNext;
    else m_pHead = node->m_pNext;
    if (node->m_pNext) node->m_pNext->m_pPrev = node->m_pPrev;
    else m_pTail = node->m_pPrev;
    freeNode(node);
  }
  void removeHead() {
    if (m_pHead) removeAt(m_pHead);
  }
  void removeTail() {
    if (m_pTail) removeAt(m_pTail);
  }

  // Destroys every element from the head on and frees every block.
  void removeAll() {
    while (m_nElements != 0) {
      CNode* node = m_pHead;
      m_pHead = node->m_pNext;
      freeNode(node);
    }
    m_pHead = m_pTail = nullptr;
    CDataStorage::freeChain(m_pBlocks);
    m_pFree = nullptr;
  }

  void copy(const list& other) {
    if (&other == this) return;
    removeAll();
    for (CNode* node = other.m_pHead; node; node = node->m_pNext) addTail(Traits::argOf(node->m_element));
  }

  CNode* head() const { return m_pHead; }
  CNode* tail() const { return m_pTail; }
  uint64_t count() const { return m_nElements; }
  bool isEmpty() const { return m_nElements == 0; }

  // Iteration from head to tail over the elements.
  class iterator {
   public:
    explicit iterator(CNode* node) : m_pNode(node) {}
    T& operator*() const { return m_pNode->m_element; }
    T* operator->() const { return &m_pNode->m_element; }
    iterator& operator++() {
      m_pNode = m_pNode->m_pNext;
      return *this;
    }
    bool operator!=(const iterator& other) const { return m_pNode != other.m_pNode; }
    bool operator==(const iterator& other) const { return m_pNode == other.m_pNode; }

   private:
    CNode* m_pNode;
  };
  iterator begin() const { return iterator(m_pHead); }
  iterator end() const { return iterator(nullptr); }

 private:
  void* takeNode() {
    if (!m_pFree) {
      CDataStorage* block = CDataStorage::create(m_pBlocks, m_nBlockSize, sizeof(CNode), alignof(CNode));
      char* nodes = static_cast<char*>(block->nodes(alignof(CNode)));
      for (uint32_t i = m_nBlockSize; i-- > 0;) pushFree(nodes + i * sizeof(CNode));
    }
    void* place = m_pFree;
    m_pFree = *static_cast<void**>(place);
    ++m_nElements;
    return place;
  }
  void freeNode(CNode* node) {
    node->~CNode();
    pushFree(node);
    if (--m_nElements == 0) {
      m_pHead = m_pTail = nullptr;
      CDataStorage::freeChain(m_pBlocks);
      m_pFree = nullptr;
    }
  }
  void pushFree(void* place) {
    *static_cast<void**>(place) = m_pFree;
    m_pFree = place;
  }
  CNode* linkHead(CNode* node) {
    if (m_pHead) m_pHead->m_pPrev = node;
    else m_pTail = node;
    m_pHead = node;
    return node;
  }
  CNode* linkTail(CNode* node) {
    if (m_pTail) m_pTail->m_pNext = node;
    else m_pHead = node;
    m_pTail = node;
    return node;
  }

  CNode* m_pHead = nullptr;
  CNode* m_pTail = nullptr;
  uint64_t m_nElements = 0;
  CDataStorage* m_pBlocks = nullptr;
  void* m_pFree = nullptr;  // free nodes are raw storage whose first word links the next free node
  uint32_t m_nBlockSize = 10;
};
