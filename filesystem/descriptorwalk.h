// The pieces shared by the walks over a folder tree through descriptors (the link-safe removal of a
// folder's contents in CUnixFileSystem, the change of owner of a tree in nodeoperations): a folder
// opened without following a link, and its entries read in batches.
//
// Any thread may call them; a DIR belongs to one thread at a time.
#pragma once

#include <dirent.h>

#include <cstddef>
#include <vector>

#include "foundation/TString.h"

// One entry of a folder listing: its name and type (DT_DIR, DT_REG, DT_LNK ...; DT_UNKNOWN when
// neither the listing nor lstat can tell).
struct SFolderEntry {
  TString name;
  unsigned char type = DT_UNKNOWN;
};

// Opens the folder `name` inside the folder descriptor `dirFd` (AT_FDCWD: `name` is a path) for a
// walk: read-only, as a folder, never through a final symbolic link, close-on-exec. Answers the
// descriptor, or -1 with errno set.
int openFolderNoFollow(int dirFd, const char* name);

// Reads the next entries of `dir` into `batch` (emptied first), at most `limit` of them, leaving out
// "." and ".."; a type the listing does not give is asked of lstat in the listed folder. `ended` is
// set when the listing has no more. Answers 0, or the errno of a failed read (the batch then holds
// what was read before it).
int readFolderBatch(DIR* dir, size_t limit, std::vector<SFolderEntry>& batch, bool& ended);
