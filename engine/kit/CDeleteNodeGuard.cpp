/*
 * Uses a status of its own for the deletion, so the owner hears only of a failure.
 */
#include "engine/kit/CDeleteNodeGuard.h"

#include "filesystem/CBaseFileSystem.h"

CDeleteNodeGuard::~CDeleteNodeGuard() {
  if (m_path.isEmpty() || !m_pFileSystem) return;
  EErrorCode result;
  m_pFileSystem->deleteNode(m_path, false, result);
  if (result.isFailure() && m_pOwner) m_pOwner->add(result);
  m_path = TString();
}
