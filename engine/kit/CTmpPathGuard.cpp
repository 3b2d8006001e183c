/*
 * Deletes the guarded path at scope end through a file system object created for that alone, and
 * hands a failed deletion to the owner.
 */
#include "engine/kit/CTmpPathGuard.h"

#include "filesystem/CUnixFileSystem.h"

CTmpPathGuard::~CTmpPathGuard() {
  if (m_bkeep || m_path.isEmpty()) return;
  CUnixFileSystem local;
  EErrorCode status;
  local.setup(CStorageLocation(), TString(), TString());
  local.deleteNode(m_path, false, status);
  // A separate code keeps the teardown from overwriting the deletion's result, which is tested
  // below.
  EErrorCode ignored;
  local.destroy(ignored);
  if (status.isFailure() && m_pOwner) {
    status.addPrefix("cannot remove tmp path, ");
    m_pOwner->add(status);
  }
}
