/*
 * Implements a red-black tree in which every missing link points at one black end node, so the
 * walks compare with m_pEnd instead of null. insert descends by key comparison, links a red node
 * at the bottom and lets fixAfterInsert restore the balance. Node memory comes from blocks through
 * a free list, and removeAll is what gives it back. Iteration follows the parent links and needs
 * no stack.
 */
#include "foundation/CSortedStringSet.h"

#include <new>

namespace {
const int32_t kRed = 0;
const int32_t kBlack = 1;
}  // namespace

CSortedStringSet::CNode* CSortedStringSet::endNode() {
  // Until the first insert there is no end node, which is why contains and first test m_pEnd
  // before they walk.
  if (!m_pEnd) {
    void* place = allocateContainerMemoryOrDie(1, sizeof(CNode));
    m_pEnd = ::new (place) CNode{TString(), false, kBlack, nullptr, nullptr, nullptr};
    m_pEnd->m_pLeft = m_pEnd->m_pRight = m_pEnd->m_pParent = m_pEnd;
    m_pRoot = m_pEnd;
  }
  return m_pEnd;
}

CSortedStringSet::CNode* CSortedStringSet::newNode(STextArg key, CNode* parent) {
  if (!m_pFree) {
    CDataStorage* block = CDataStorage::create(m_pBlocks, m_nBlockSize, sizeof(CNode), alignof(CNode));
    char* nodes = static_cast<char*>(block->nodes(alignof(CNode)));
    // Threads the block from its last node to its first, so nodes are handed out in ascending
    // address order. A free node keeps the link to the next one in its first bytes.
    for (uint32_t i = m_nBlockSize; i-- > 0;) {
      void* place = nodes + i * sizeof(CNode);
      *static_cast<void**>(place) = m_pFree;
      m_pFree = place;
    }
  }
  void* place = m_pFree;
  // The link has to be read before the node is constructed over the same bytes.
  m_pFree = *static_cast<void**>(place);
  ++m_nElements;
  return ::new (place) CNode{TItemTraits<TString>::make(key), true, kRed, m_pEnd, m_pEnd, parent};
}

bool CSortedStringSet::insert(STextArg key) {
  CNode* end = endNode();
  CNode* parent = end;
  CNode* node = m_pRoot;
  // Keeps the last comparison, which after the loop tells on which side of parent the new node
  // belongs.
  int order = 0;
  while (node != end) {
    order = node->m_key.compare(key.m_psz);
    if (order == 0) {
      node->m_bValue = true;
      return false;
    }
    parent = node;
    node = order > 0 ? node->m_pLeft : node->m_pRight;
  }
  CNode* added = newNode(key, parent);
  if (parent == end) m_pRoot = added;
  else if (order > 0) parent->m_pLeft = added;
  else parent->m_pRight = added;
  fixAfterInsert(added);
  return true;
}

// Tests presence only; the key's bool value is not looked at.
bool CSortedStringSet::contains(STextArg key) const {
  if (!m_pEnd) return false;
  for (CNode* node = m_pRoot; node != m_pEnd;) {
    int order = node->m_key.compare(key.m_psz);
    if (order == 0) return true;
    node = order > 0 ? node->m_pLeft : node->m_pRight;
  }
  return false;
}

void CSortedStringSet::rotateLeft(CNode* x) {
  // x must have a right child. The left subtree of y holds the keys between x and y, so moving it
  // under x keeps the order.
  CNode* y = x->m_pRight;
  x->m_pRight = y->m_pLeft;
  if (y->m_pLeft != m_pEnd) y->m_pLeft->m_pParent = x;
  y->m_pParent = x->m_pParent;
  if (x->m_pParent == m_pEnd) m_pRoot = y;
  else if (x == x->m_pParent->m_pLeft) x->m_pParent->m_pLeft = y;
  else x->m_pParent->m_pRight = y;
  y->m_pLeft = x;
  x->m_pParent = y;
}

void CSortedStringSet::rotateRight(CNode* x) {
  CNode* y = x->m_pLeft;
  x->m_pLeft = y->m_pRight;
  if (y->m_pRight != m_pEnd) y->m_pRight->m_pParent = x;
  y->m_pParent = x->m_pParent;
  if (x->m_pParent == m_pEnd) m_pRoot = y;
  else if (x == x->m_pParent->m_pRight) x->m_pParent->m_pRight = y;
  else x->m_pParent->m_pLeft = y;
  y->m_pRight = x;
  x->m_pParent = y;
}

void CSortedStringSet::fixAfterInsert(CNode* z) {
  // Only a red node under a red parent has to be repaired. The loop stops at the root because the
  // end node above it is black, and a red parent is not the root, so grand is a real node.
  while (z->m_pParent->m_nColour == kRed) {
    CNode* parent = z->m_pParent;
    CNode* grand = parent->m_pParent;
    if (parent == grand->m_pLeft) {
      CNode* uncle = grand->m_pRight;
      // With a red uncle recolouring is enough here, but grand is now red and may clash with its
      // own parent, so the check moves up two levels.
      if (uncle->m_nColour == kRed) {
        parent->m_nColour = uncle->m_nColour = kBlack;
        grand->m_nColour = kRed;
        z = grand;
        continue;
      }
      // An inner grandchild is first turned into an outer one: with grand 30, parent 10 and z 20,
      // the left rotation puts 20 above 10, and the right rotation then puts 20 above 10 and 30.
      if (z == parent->m_pRight) {
        z = parent;
        rotateLeft(z);
        parent = z->m_pParent;
      }
      parent->m_nColour = kBlack;
      grand->m_nColour = kRed;
      rotateRight(grand);
    } else {
      CNode* uncle = grand->m_pLeft;
      if (uncle->m_nColour == kRed) {
        parent->m_nColour = uncle->m_nColour = kBlack;
        grand->m_nColour = kRed;
        z = grand;
        continue;
      }
      if (z == parent->m_pLeft) {
        z = parent;
        rotateRight(z);
        parent = z->m_pParent;
      }
      parent->m_nColour = kBlack;
      grand->m_nColour = kRed;
      rotateLeft(grand);
    }
  }
  // Recolouring may have left the root red.
  m_pRoot->m_nColour = kBlack;
  m_pEnd->m_pParent = m_pEnd;  // rotations may have written the end node's parent link
}

const CSortedStringSet::CNode* CSortedStringSet::first() const {
  if (!m_pEnd || m_pRoot == m_pEnd) return nullptr;
  const CNode* node = m_pRoot;
  while (node->m_pLeft != m_pEnd) node = node->m_pLeft;
  return node;
}

const CSortedStringSet::CNode* CSortedStringSet::next(const CNode* node) const {
  if (node->m_pRight != m_pEnd) {
    node = node->m_pRight;
    while (node->m_pLeft != m_pEnd) node = node->m_pLeft;
    return node;
  }
  // Without a right subtree the successor is the first ancestor reached from its left side;
  // climbing past the root means that node was the last key.
  const CNode* parent = node->m_pParent;
  while (parent != m_pEnd && node == parent->m_pRight) {
    node = parent;
    parent = parent->m_pParent;
  }
  return parent == m_pEnd ? nullptr : parent;
}

void CSortedStringSet::releaseSubtree(CNode* node) {
  if (node == m_pEnd) return;
  // Both subtrees go first, since the child links are gone once the node is destroyed.
  releaseSubtree(node->m_pLeft);
  releaseSubtree(node->m_pRight);
  node->~CNode();
  *reinterpret_cast<void**>(node) = m_pFree;
  m_pFree = node;
}

void CSortedStringSet::removeAll() {
  if (m_pEnd) {
    // The keys must be destroyed while the blocks that hold the nodes still exist. The end node
    // has its own allocation and is freed separately.
    releaseSubtree(m_pRoot);
    m_pEnd->~CNode();
    freeContainerMemory(m_pEnd);
    m_pEnd = nullptr;
  }
  m_pRoot = nullptr;
  m_nElements = 0;
  m_pFree = nullptr;
  CDataStorage::freeChain(m_pBlocks);
}
