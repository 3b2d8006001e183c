// Small helpers shared by the item listeners of folder transactions.
#pragma once

#include "engine/txn/CTransOper.h"
#include "engine/tree/CFileSystemNode.h"
#include "foundation/COperationFeedback.h"
#include "foundation/pathutil.h"

namespace listenerutil {

// The node an operation carries in its context word.
inline CFileSystemNode* nodeOf(int64_t context) {
  return reinterpret_cast<CFileSystemNode*>(static_cast<intptr_t>(context));
}

// A failure the retry rules handle: the connection or the login.
inline bool isConnectionFailure(const EErrorCode& status) { return status.m_bNetwork || status.m_bRelogin; }

// The piece index of a part's offset on the fixed digest grid.
inline uint64_t pieceIndex(int64_t offset) { return static_cast<uint64_t>(offset / kSha256PieceSize); }

// The bytes one part moved: the chunk while the source goes on, else up to the end offset.
inline int64_t partBytes(const CTransOper& op) {
  const bool finished = !op.m_endReached || *op.m_endReached;
  return finished ? op.m_size - op.m_offset : op.m_partSize;
}

// Finishes the operation's digest stream; digests points at the result (possibly empty).
inline void finishDigests(CTransOper& op, array<TString>*& digests, EErrorCode& status) {
  digests = &op.m_sha256.m_digests;
  op.m_sha256.finish(digests, status);
}

// Both digest lists hold the same 32-byte digests.
inline bool sameDigests(const array<TString>& expected, const array<TString>& got) {
  if (expected.count() != got.count()) return false;
  for (uint64_t i = 0; i < expected.count(); ++i)
    if (expected[i].length() != 32 || !expected[i].equalBytes(got[i])) return false;
  return true;
}

inline COperationFeedback& feedbackOr(COperationFeedback* feedback) {
  static COperationFeedback silent;
  return feedback ? *feedback : silent;
}

}  // namespace listenerutil
