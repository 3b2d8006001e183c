// Scope guards for open file and folder handles, the reconnect step that the generic operations of the
// file-system layer repeat after a connection failure, and the placeholder file `createEmptyFile`.
//
// Threads: a guard and a reconnect step belong to the thread that made them (handles belong to the
// thread that opened them). `createEmptyFile` runs on the calling thread.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"

class COperationFeedback;

// Closes a file handle when the scope ends, unless the owner marked it released. The guard is built
// right after a successful `openFile`; the owner sets released once it closed the handle itself, or
// when the handle must not be closed because the connection that carries it was dropped.
class CAutoFileHandle {
 public:
  CAutoFileHandle(CBaseFileSystem* fileSystem, int32_t handle, EErrorCode* status, bool sync = false)
      : m_handle(handle), m_pStatus(status), m_pFileSystem(fileSystem), m_breleased(false), m_bsync(sync) {}
  // When not released: `closeFile` with the handle and the sync flag into a scratch status, which is
  // merged into *status with EErrorCode::add (a failure already there is never replaced; a stop
  // stays a stop).
  ~CAutoFileHandle();
  CAutoFileHandle(const CAutoFileHandle&) = delete;
  CAutoFileHandle& operator=(const CAutoFileHandle&) = delete;

  void release() { m_breleased = true; }

  int32_t m_handle;
  EErrorCode* m_pStatus;
  CBaseFileSystem* m_pFileSystem;
  bool m_breleased;
  bool m_bsync;  // passed as the sync argument of the late `closeFile`
};

// The same for a folder handle, closed with `closeFolder`.
class CAutoFolderHandle {
 public:
  CAutoFolderHandle(CBaseFileSystem* fileSystem, int32_t handle, EErrorCode* status)
      : m_handle(handle), m_pStatus(status), m_pFileSystem(fileSystem), m_breleased(false) {}
  ~CAutoFolderHandle();
  CAutoFolderHandle(const CAutoFolderHandle&) = delete;
  CAutoFolderHandle& operator=(const CAutoFolderHandle&) = delete;

  void release() { m_breleased = true; }

  int32_t m_handle;
  EErrorCode* m_pStatus;
  CBaseFileSystem* m_pFileSystem;
  bool m_breleased;
};

// What the reconnect step decided about a failed attempt.
enum EReconnectDecision {
  reconnect_again,    // the status is clear: start the operation again
  reconnect_fail,     // the failure stands (with the no-retry flag when the attempts ran out)
  reconnect_stopped,  // a stop was reported during the wait: the status holds it
};

// The retry rule of one operation after connection failures. The operation keeps one step for its
// whole run; the attempt counter n starts at 0.
//
// After a failed attempt, `afterFailure`:
//   1. lets the failure stand unless it carries the network or relogin flag and not the no-retry flag;
//   2. asks the failing file system's retry policy for the maximum m (for n, the category and the
//      feedback); when n is not below m, or the consulted file system's capability word has
//      fs_noreconnect, sets the no-retry flag and lets the failure stand;
//   3. marks the guard released (the handle is abandoned with its connection) and calls the failing
//      file system's `destroyThread`, so that the next attempt gets a fresh connection for this thread;
//   4. sends "connection closed, reason %s, reconnect attempt %i (%i max attempts), %s" (message
//      kind 2) with the failure's message, n + 1, m and "retry immediately" for n = 0, else
//      "retry in %i sec(s)" with min(2^n, 120);
//   5. clears the status and, for n of 1 or more, waits min(2^n + 0..2, 120) seconds in one-second
//      sleeps (platform::sleepSeconds), asking the feedback's `checkStop` before each: a stop with a
//      failure level ends the operation, a stop without one starts the next attempt at once;
//   6. counts n up.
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

// Creates or overwrites the file at `path` with the five bytes "empty" (a placeholder: some storages
// keep no empty files), repeating after connection failures as CReconnectStep says (category upload;
// the file system's own capability word is consulted). A stop reported by the feedback before the
// first attempt or after the open ends the operation with the stop's status. Failures read
// "cannot upload empty file %s, " + the failure (open, close, stop during a wait) or
// "cannot upload empty file %s" + the failure (write). A failed attempt may leave a partial file; the
// next attempt overwrites it. feedback may be null.
void createEmptyFile(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                     EErrorCode& status);
