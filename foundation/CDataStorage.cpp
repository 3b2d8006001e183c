/*
 * Provides zeroed container memory, either as plain arrays or as node blocks pushed onto a chain
 * whose head the caller keeps. Node blocks also go through allocateContainerMemoryOrDie, so create
 * never returns null.
 */
#include "foundation/CDataStorage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

void* allocateContainerMemory(size_t count, size_t size) {
  // A zero count or size also gives null, so allocateContainerMemoryOrDie aborts on it.
  if (count == 0 || size == 0) return nullptr;
  return calloc(count, size);  // calloc refuses a product that overflows
}

void* allocateContainerMemoryOrDie(size_t count, size_t size) {
  void* memory = allocateContainerMemory(count, size);
  if (!memory) {
    fprintf(stderr, "out of memory: cannot allocate %zu x %zu bytes for a container\n", count, size);
    abort();
  }
  return memory;
}

void freeContainerMemory(void* memory) { free(memory); }

CDataStorage* CDataStorage::create(CDataStorage*& chain, size_t nodeCount, size_t nodeSize, size_t nodeAlign) {
  size_t header = headerSize(nodeAlign);
  // Dividing keeps the check itself from wrapping: with a 16-byte header and 24-byte nodes, a
  // nodeCount above (SIZE_MAX - 16) / 24 stops here.
  if (nodeSize != 0 && nodeCount > (SIZE_MAX - header) / nodeSize) {
    fprintf(stderr, "out of memory: node block of %zu nodes is too large\n", nodeCount);
    abort();
  }
  auto* block = static_cast<CDataStorage*>(allocateContainerMemoryOrDie(1, header + nodeCount * nodeSize));
  block->m_pNext = chain;
  chain = block;
  return block;
}

void CDataStorage::freeChain(CDataStorage*& chain) {
  while (chain) {
    // The link lives inside the block, so it must be read before the block is freed.
    CDataStorage* next = chain->m_pNext;
    free(chain);
    chain = next;
  }
}
