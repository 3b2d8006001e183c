// The clean-up of a loaded folder's nodes before a backup plans its changes: history versions that a
// deletion of generations marked for removal are dropped, runs of "deleted" versions merged,
// generations the storage no longer keeps folded out of the generation sets, nodes with nothing left
// on the storage taken out of the node list, and a folder moved into the history without need made
// current again.
//
// Each operation works on one node, walks its history versions from the oldest to the newest and then
// the node itself, and applies itself to every child of each current small folder among them
// (state node_current, type node_folder, SFile flag 0x8, children not empty), because those children
// are kept in the same node list.
//
// Threads: the folder's worker thread; nothing here locks.
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "foundation/array.h"

// Removes the history versions in node_waitingfordelete (a removed version's generation set replaces
// that of its neighbour before it, else after it, when that carries the same storage name), then
// shrinks every run of consecutive node_deleted versions to its first.
void removeUnusedHistory(CFileSystemNode& node);

// Folds the generation sets of every history version and of the node onto the kept generations
// (removeUnusedGenerationsWithNode with `valid`, newest first, and the running generation).
void removeUnusedGenerations(CFileSystemNode& node, const array<int64_t>& valid, int64_t current);

// True when the node can leave its folder's node list: it is node_deleted or node_waitingfordelete and
// has no history. A node waiting for delete that still has history becomes node_waitingforupload.
// Children of current small folders for which it is true are removed from them first.
bool removeUnusedNodes(CFileSystemNode& node);

// A folder waiting for upload whose newest history version is the same stored folder (node_folder,
// node_current, same storage name) becomes that version again and keeps its own generation set.
void moveLastToCurrent(CFileSystemNode& node);

// The clean-up of a folder's loaded node list in its fixed order: removeUnusedHistory,
// removeUnusedGenerations and removeUnusedNodes for every node; a node that can go is removed from
// the map; every other node gets moveLastToCurrent. Answers whether a node was removed (the folder's
// node record then changed: "Remove unused history").
bool cleanUpNodes(TNodeMap& nodes, const array<int64_t>& valid, int64_t current);
