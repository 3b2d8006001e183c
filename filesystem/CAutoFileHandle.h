// Scope guards for open file and folder handles, and the placeholder file `createEmptyFile`. The
// reconnect step the generic operations repeat after a connection failure is in CReconnectStep.h.
//
// Threads: a guard belongs to the thread that made it (handles belong to the thread that opened
// them). `createEmptyFile` runs on the calling thread.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "filesystem/CAutoFolderHandle.h"
#include "filesystem/CReconnectStep.h"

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


// Creates or overwrites the file at `path` with the five bytes "empty" (a placeholder: some storages
// keep no empty files), repeating after connection failures as CReconnectStep says (category upload;
// the file system's own capability word is consulted). A stop reported by the feedback before the
// first attempt or after the open ends the operation with the stop's status. Failures read
// "cannot upload empty file %s, " + the failure (open, close, stop during a wait) or
// "cannot upload empty file %s" + the failure (write). A failed attempt may leave a partial file; the
// next attempt overwrites it. feedback may be null.
void createEmptyFile(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                     EErrorCode& status);
