// A set of strings kept in ascending byte order (strcmp), as a red-black tree. Each key carries a bool
// value that insertion sets to true. Nodes come from blocks of 10 like the other containers; an end
// node stands for every missing child. No lock: a shared set is guarded by its owner.
#pragma once

#include <cstdint>

#include "foundation/CDataStorage.h"
#include "foundation/ItemTraits.h"
#include "foundation/TString.h"

class CSortedStringSet {
 public:
  struct CNode {
    TString m_key;
    bool m_bValue;
    int32_t m_nColour;  // 0 red, 1 black
    CNode* m_pLeft;
    CNode* m_pRight;
    CNode* m_pParent;
  };

  CSortedStringSet() = default;
  ~CSortedStringSet() { removeAll(); }
  CSortedStringSet(const CSortedStringSet&) = delete;
  CSortedStringSet& operator=(const CSortedStringSet&) = delete;

  // Sets the key's value to true; adds the key when it is not there yet. True when it was added.
  bool insert(STextArg key);
  bool contains(STextArg key) const;
  uint64_t count() const { return m_nElements; }
  bool isEmpty() const { return m_nElements == 0; }
  // Releases every node (children before their parent), then the blocks.
  void removeAll();

  // Ascending order; null past the last key.
  const CNode* first() const;
  const CNode* next(const CNode* node) const;

  class iterator {
   public:
    iterator(const CSortedStringSet* owner, const CNode* node) : m_pOwner(owner), m_pNode(node) {}
    const TString& operator*() const { return m_pNode->m_key; }
    const TString* operator->() const { return &m_pNode->m_key; }
    iterator& operator++() {
      m_pNode = m_pOwner->next(m_pNode);
      return *this;
    }
    bool operator!=(const iterator& other) const { return m_pNode != other.m_pNode; }
    bool operator==(const iterator& other) const { return m_pNode == other.m_pNode; }

   private:
    const CSortedStringSet* m_pOwner;
    const CNode* m_pNode;
  };
  iterator begin() const { return iterator(this, first()); }
  iterator end() const { return iterator(this, nullptr); }

 private:
  CNode* endNode();
  CNode* newNode(STextArg key, CNode* parent);
  void releaseSubtree(CNode* node);
  void rotateLeft(CNode* x);
  void rotateRight(CNode* x);
  void fixAfterInsert(CNode* z);

  CNode* m_pRoot = nullptr;
  uint64_t m_nElements = 0;
  void* m_pFree = nullptr;
  CDataStorage* m_pBlocks = nullptr;
  uint32_t m_nBlockSize = 10;
  CNode* m_pEnd = nullptr;  // black; its links point at itself; allocated on first use
};
