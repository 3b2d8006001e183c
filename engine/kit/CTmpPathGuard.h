// Removes a temporary folder of the engine (a restore's "/tmp/restoreXXXXX", a pack's work folder)
// with everything in it when the scope ends, unless told to keep it.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CTmpPathGuard {
 public:
  // owner (may be null) receives a failure of the removal, "cannot remove tmp path, " in front.
  CTmpPathGuard(const TString& path, EErrorCode* owner, bool keep) : m_path(path), m_pOwner(owner), m_bkeep(keep) {}
  // Unless keep is set or the path is empty: removes the path recursively through a Unix file system
  // of its own, never through the root helper and never following a link inside it (the folder is
  // the engine's own).
  ~CTmpPathGuard();
  CTmpPathGuard(const CTmpPathGuard&) = delete;
  CTmpPathGuard& operator=(const CTmpPathGuard&) = delete;

  TString m_path;
  EErrorCode* m_pOwner;
  bool m_bkeep;
};
