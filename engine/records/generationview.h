// What a restore, a verification and the history view see of a folder at one generation, and the
// checks a restore makes before it writes anything into its target.
//
// Threads: the folder's worker thread.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"

// Replaces every node of the map by a copy (without history) of its version valid at the generation;
// a node without a current version there is dropped. A small folder stored as one zip (flag 0x8) gets
// its children chosen anew among its versions, and the view is built for them in turn. Fails with
// "Tessaly internal error zipFolderChilds" when a small folder's valid version cannot be placed.
void historyNodesWithGeneration(TNodeMap& children, int64_t generation, EErrorCode& status);

// For a node that is not excluded and node_current: stats targetFolder + "/" + its name on the local
// file system; the same type, size and modification time keep it current, anything else makes it
// node_waitingforupload (waiting for download). A folder already there as a folder stays current
// whatever its time: it is used as it is (a killed restore may have made it), what it holds is
// compared item by item and its time set once its items are in. The stat's failure is returned and
// the node left.
void markUnchangedInTarget(const TString& targetFolder, CFileSystemNode& node, CBaseFileSystem* local,
                           EErrorCode& status);

// The plain size of an encrypted body of `stored` bytes: every piece of 50,921,472 bytes is stored
// with 16 bytes more (n = stored / 50,921,488, r = the rest; r below 16 gives n pieces exactly,
// else stored - 16 - 16 n). 0 gives 0.
int64_t plainSizeOfEncryptedBody(int64_t stored);

// A name read from a storage may be used: an item name is not empty, holds no "/" and no NUL and is
// not "." or ".."; a body name is such a name, or ".savednodes/" and such a name, each also with
// "rollback/" before the name (a body an unfinished transaction keeps in its rollback folder, which a
// verification or a restore reads there).
bool isSafeItemName(const TString& name);
bool isSafeBodyName(const TString& name);
