// The permission bits a restore owes its folders. A restored folder stays open to its owner (read,
// write, search) while its contents and its subfolders are written, so that an account that is not
// root can fill a folder stored read-only or closed (0555, 0500, 0000); its stored bits come back once
// the walk is over, the deepest folders first, so no folder closes before what lies in it is in.
// A stopped restore carries the owed bits in its continue state; a killed one owes nothing that a new
// run does not find again (each folder's parent opens it and owes its bits anew).
//
// Locks: m_lock guards the table; the workers add to it, the run applies it once they are done.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/map.h"

// The bits a folder needs while a restore writes in it and walks through it: its owner's read, write
// and search.
constexpr uint32_t kFolderOpenWhileRestored = 0700;

class CFolderModes {
 public:
  CFolderModes() = default;
  CFolderModes(const CFolderModes&) = delete;
  CFolderModes& operator=(const CFolderModes&) = delete;

  // The stored bits (07777) of the folder at `path` are owed; a later call for the same path replaces them.
  void owe(const TString& path, uint32_t mode);
  // Puts every owed folder's bits back on `target` (a folder that is gone is passed over), the deepest
  // paths first, and forgets them. The first failure ends it ("cannot set the mode of folder %s, …");
  // what was not applied stays owed.
  void apply(CBaseFileSystem* target, EErrorCode& status);
  // This table becomes a copy of the other's.
  void copy(CFolderModes& other);
  void clear();

  map<TString, unsigned long long> m_modes;  // owed bits by the folder's target path
  CTyCriticalSection m_lock;
};

// Whether the folder mode `mode` lacks any of kFolderOpenWhileRestored.
inline bool folderClosedToRestore(uint32_t mode) {
  return (mode & kFolderOpenWhileRestored) != kFolderOpenWhileRestored;
}
