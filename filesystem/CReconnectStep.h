// The retry rule of one generic storage operation (settings files, placeholder files) after
// connection failures, on the file-system layer's side of CReconnect::afterFailure.
//
// Threads: a step belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"

class CAutoFileHandle;
class COperationFeedback;

// The retry rule of one operation after connection failures. The operation keeps one step for its
// whole run; the attempt counter n starts at 0.
//
// After a failed attempt, `afterFailure` applies the retry rule of CReconnect::afterFailure with the
// failing file system's policy, the common announcement, and, before the wait, the guard marked
// released (the handle is abandoned with its connection) and the failing file system's
// `destroyThread`, so that the next attempt gets a fresh connection for this thread.
// The caller adds its own prefix to a failure that stands. After the final success `recordSuccess`
// records n in the policy. A null feedback sends nothing and never stops.
class CReconnectStep {
 public:
  // fileSystem: the file system whose operation failed (its policy, its `destroyThread`).
  // category: EReconnectCategory of the operation. capabilitiesOf: the file system whose capability
  // word is consulted for fs_noreconnect (the destination of a copy; null: not consulted).
  CReconnectStep(CBaseFileSystem* fileSystem, uint32_t category, COperationFeedback* feedback,
                 CBaseFileSystem* capabilitiesOf)
      : m_pFileSystem(fileSystem), m_category(category), m_pFeedback(feedback), m_pCapabilitiesOf(capabilitiesOf) {}

  EReconnectDecision afterFailure(EErrorCode& status, CAutoFileHandle* guard = nullptr);
  // CReconnect::recordAttempts of the category with the attempt counter.
  void recordSuccess();
  int32_t attempt() const { return m_attempt; }

 private:
  CBaseFileSystem* m_pFileSystem;
  uint32_t m_category;
  COperationFeedback* m_pFeedback;
  CBaseFileSystem* m_pCapabilitiesOf;
  int32_t m_attempt = 0;
};

