/*
 * Closes an unreleased folder handle; m_pStatus must still be alive then.
 */
#include "filesystem/CAutoFolderHandle.h"

CAutoFolderHandle::~CAutoFolderHandle() {
  if (m_breleased) return;
  EErrorCode closing;
  m_pFileSystem->closeFolder(m_handle, closing);
  m_pStatus->add(closing);
}
