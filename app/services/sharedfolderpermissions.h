// The modes of the shared per-computer folder: every account and the helper daemon use
// "/Users/Shared/tessaly", so the folders must be open to all with the sticky bit (nobody removes or
// renames another account's files), and the computer's record "computer.settings" readable by all
// and writable only by its owner (a changed identity would make storages refuse this computer).
//
// One table serves the read-only check at start and the repair (paths through platform/paths.h):
//   "/Users/Shared"                           needs 0777 (sticky bit welcome), repaired to 01777
//   "/Users/Shared/tessaly"                   needs 0777 (sticky bit welcome), repaired to 01777
//   "/Users/Shared/tessaly/computer.settings" needs 0644 without group or others' write bits,
//                                             repaired to 0644
// A missing item is good. A correct item is never written. No operation follows a symbolic link: the
// check judges a link in a row's place by its own mode, and the repair refuses it (and any other item
// of the wrong kind) without changing anything through it.
//
// Threads: both functions run to their end on the calling thread (the main thread at start-up) with
// file systems of their own.
#pragma once

#include <string>

#include "foundation/TString.h"

// One row of the table.
struct SSharedFolderMode {
  const char* path;     // fixed path, resolved through platform/paths.h
  unsigned required;    // bits the mode must have
  unsigned forbidden;   // bits it must not have
  unsigned repaired;    // the mode the repair writes
};
// The three rows in the order they are checked.
extern const SSharedFolderMode kSharedFolderModes[3];

// Whether `mode` (low 12 bits used) is good for the row.
bool isGoodSharedMode(const SSharedFolderMode& row, unsigned mode);

// The read-only check with the account's own rights (a CUnixFileSystem, no daemon): true when every
// existing row is good. False at the first row that is not, with `reason` "Folder %s should have %o
// permission, but have %o. To fix the problem enter root password." (the path, the required bits,
// the mode), or a failing statNode's or getAttr's message. Changes nothing.
bool checkSharedFolderModes(TString& reason);

// The repair: with `installHelperFirst` the helper daemon is installed anew first (blessHelperTool,
// no place); its failure ends the call with its message and nothing is looked at. Then each row in
// order through a CLocalFileSystem of its own (which repeats a refused change through the helper
// daemon, a failure of that then beginning "helper tool: "): a missing item or a good mode is left
// alone, any other gets "attr_mode" = the row's repaired mode. True when every row is good
// afterwards; false at the first failure with its message in `errorText` (untouched on success); the
// rows after it are neither checked nor repaired.
bool repairSharedFolderPermissions(bool installHelperFirst, TString& errorText);
