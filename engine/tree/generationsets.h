// Arithmetic on generation sets: which generations of a folder still show a change once some
// generations of the storage are deleted, and how a node's generation set is folded onto the
// generations that exist. Generation lists are arrays sorted newest first (descending).
//
// Pure functions; they cannot fail and may run on any thread over values the caller owns.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "foundation/array.h"

// True when deleting the removed generations changes what a folder with this generation set shows
// at one of the valid generations: a change recorded in a removed generation is no longer shown at
// any valid generation, because a later change hides it or no valid generation follows it. A change
// that becomes the one shown at the next valid generation changes nothing.
bool isRemoveFolderChanged(const TGenerationSet& generationSet, const array<int64_t>& valid,
                           const array<int64_t>& removed);

// Folds a generation set onto the valid generations, in place: each generation g is replaced by the
// smallest valid generation at or above it (g stays when it is valid itself), and dropped when no
// valid generation follows it; the current generation always stays.
void removeUnusedGenerationsWithNode(TGenerationSet& generationSet, const array<int64_t>& valid, int64_t current);
