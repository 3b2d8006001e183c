// The scope guard of an open folder handle (the file handle's is in filesystem/CAutoFileHandle.h).
//
// Threads: a guard belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"

// Closes a folder handle with `closeFolder` when the scope ends, unless the owner marked it released;
// the closing status is merged into *status as CAutoFileHandle merges it.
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
