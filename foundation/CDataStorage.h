// Node blocks of the container templates: one zeroed allocation holds a link to the next block and then
// a fixed number of nodes. Containers keep their blocks in a chain and free them only when they become
// empty, so an insertion costs one allocation per block instead of one per node.
#pragma once

#include <cstddef>

struct CDataStorage {
  CDataStorage* m_pNext;

  // Allocates a zeroed block for nodeCount nodes of nodeSize bytes each, aligned for nodeAlign, and puts
  // it at the front of the chain. Ends the process when memory is exhausted: the containers have no way
  // to report a failed insertion. Not thread-safe; the owning container is guarded by its owner.
  static CDataStorage* create(CDataStorage*& chain, size_t nodeCount, size_t nodeSize, size_t nodeAlign);

  // Frees every block of the chain and sets it to null. The nodes must already be destroyed.
  static void freeChain(CDataStorage*& chain);

  // The first node of this block.
  void* nodes(size_t nodeAlign) { return reinterpret_cast<char*>(this) + headerSize(nodeAlign); }

  static size_t headerSize(size_t nodeAlign) {
    return (sizeof(CDataStorage) + nodeAlign - 1) / nodeAlign * nodeAlign;
  }
};

// Zeroed memory for count places of size bytes; null when it cannot be had (also when the product
// overflows). Freed with freeContainerMemory.
void* allocateContainerMemory(size_t count, size_t size);
// The same, but ends the process with a message when memory is exhausted.
void* allocateContainerMemoryOrDie(size_t count, size_t size);
void freeContainerMemory(void* memory);
