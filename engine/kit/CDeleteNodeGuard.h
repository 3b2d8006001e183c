// Deletes a node of a storage when the scope ends, while its path is set: an engine operation names the
// item it is building (a temporary or half-made item) and clears the path once the item is complete.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;

class CDeleteNodeGuard {
 public:
  // `owner` (may be null) receives a failure of the deletion through EErrorCode::add.
  CDeleteNodeGuard(CBaseFileSystem* fileSystem, EErrorCode* owner, const TString& path = TString())
      : m_pFileSystem(fileSystem), m_pOwner(owner), m_path(path) {}
  // With a path set: deleteNode of it (a missing node is no failure), its failure added to the owner's
  // status; the path is emptied.
  ~CDeleteNodeGuard();
  CDeleteNodeGuard(const CDeleteNodeGuard&) = delete;
  CDeleteNodeGuard& operator=(const CDeleteNodeGuard&) = delete;

  CBaseFileSystem* m_pFileSystem;
  EErrorCode* m_pOwner;
  TString m_path;  // the node to delete; empty: nothing
};
