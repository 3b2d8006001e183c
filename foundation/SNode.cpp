#include "foundation/SNode.h"

void SFile::setHashes(const array<TString>& hashes) {
  if (&hashes == &pieceHashes) return;  // emptying first would lose the very digests to copy
  pieceHashes.setCount(0);
  pieceHashes.copy(hashes);
}
