// Reading a whole folder of a file system in one call: the engine walks storage and restore trees
// folder by folder, each listing taken whole before its entries are visited.
#pragma once

#include "filesystem/CBaseFileSystem.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "foundation/list.h"

// Opens `folder`, appends every entry with its node record to `entries` (listFolderStat in batches of
// 1000, so the file system's hidden flag and record rules hold) and closes the folder again. A failed
// open leaves `entries` as it was; a failed batch ends the listing with its failure, the entries of
// the batches before (and those the failed batch appended) staying. The folder is closed whatever
// the listing's result; a failed close is not reported, the listing being complete by then. Any
// thread that may use the file system.
void listWholeFolder(CBaseFileSystem& fileSystem, const TString& folder, list<SNameNode>& entries,
                     EErrorCode& status);
