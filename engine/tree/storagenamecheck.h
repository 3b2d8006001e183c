// The check that no two nodes of a folder claim the same storage name before a backup plans the
// folder's changes: two bodies whose names differ only in letter case would overwrite each other on
// a storage that ignores case.
#pragma once

#include "engine/tree/storagenaming.h"

class COperationFeedback;

// Walks the children map (and, in the same way, the children of history versions and of nodes):
// every current node with a body, or a node waiting for upload that is not excluded and already has a
// storage name, claims its case-folded storage name in the name index (the folder record's
// m_storageNames) and in namesSeen (local to the check); every current history body with its own body
// reserves the folded last component of its name (index entry without a node). A name claimed twice
// by nodes that are not packed (packs share their name) is a collision: "TESSALY BUG: two nodes %s
// with same name, remove both" (folderPath + "/" + the folded name) goes to the feedback (level 0) and
// its events, every node of the map that uses the name is removed (so the items are uploaded again
// under fresh names), and the name leaves both maps. A node's own history versions never collide with
// it. The case folding's failure ends the walk with that status; otherwise the status is cleared.
void checkDuplicateStorageNames(const TString& folderPath, TNodeMap& children, TStorageNameIndex& nameIndex,
                                TStorageNameIndex& namesSeen, COperationFeedback* feedback, EErrorCode& status);
