// The small tree walks of the runs over the change list and the folder sizes. Apart from lockSizesTree
// and storeSmallFolderSizes, which take the sizes records' locks, they run on the run's own thread
// while its workers are stopped or not yet started. Each clears the status; paths of subfolders are the
// walk's path, "/" and the name (the root's path is empty).
#pragma once

#include <cstdint>

#include "engine/kit/CFolderSizes.h"
#include "filesystem/CFolderChanges.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CMatchTree;
class COperationFeedback;

// Locks (or unlocks) the folder's lock and then every subfolder's, depth first. Locking and at once
// unlocking waits until no other thread holds the lock of any record of the tree.
void lockSizesTree(SSizesFolder& folder, bool lock);

// Adds up the sizes from the leaves: each folder's size then includes its subfolders' sizes and 128
// bytes for every folder below it. `parent` is null for the walk's top.
void sumFolderSizes(const TString& path, SSizesFolder& folder, SSizesFolder* parent, EErrorCode& status);

// Keeps in `sizes` the size of every folder, from the top down, that is below `limit`, and nothing
// below such a folder.
void storeSmallFolderSizes(const TString& path, SSizesFolder& folder, EErrorCode& status, int64_t limit,
                           CFolderSizes& sizes);

// Adds to `counter` every folder of the change list that only leads to changes (its name is no changed
// item of its parent).
void countUnchangedFolders(const TString& path, SChangesFolder& folder, EErrorCode& status, int64_t& counter);

// Writes "%s, recursively=%s" (level 1) for every changed item that no rule of `tree` covers.
void reportUncoveredChanges(const TString& path, SChangesFolder& folder, EErrorCode& status,
                            COperationFeedback* feedback, const CMatchTree& tree);
