// Bookkeeping of zip packs over a folder's node tree. An item stored in a pack carries the pack's
// storage name as its m_fileSystemName and SFile flag 0x4; a small folder stored whole in one pack
// carries 0x8 and keeps its items as children. A pack is never rewritten: it stays on the storage as
// long as any version still names it. "Current" below means state node_current.
//
// The walks take no lock; the caller holds the folder (one worker thread works on its nodes).
#pragma once

#include "engine/tree/CFileSystemNode.h"

// A pack's storage name to one node (or history version) that lives in it (not owned).
using TPackMap = map<TString, CFileSystemNode*>;

// The number of current nodes of the map, other than skip, whose storage name is packName. With
// countChildren it also counts, recursively, inside every current small folder (flag 0x8, children
// not empty) other than skip. History versions are not looked at.
unsigned numbersOfZippedItemsLeft(const TNodeMap& children, const TString& packName, bool countChildren,
                                  const CFileSystemNode* skip, bool log);

// The number of distinct item paths the pack stores: every current node or history version other
// than skip that names the pack counts its path (relative to the map) once; current small folders
// among the versions are counted through.
unsigned filesInZip(const TNodeMap& children, const TString& packName, const CFileSystemNode* skip);

// filesInZip's walk under a path prefix, with the paths already counted in seen.
unsigned filesInZipInternal(const TNodeMap& children, const TString& packName, map<TString, bool>& seen,
                            const TString& prefix, const CFileSystemNode* skip);

// Every node and every history version, at every depth, whose storage name is oldName gets newName.
void renamePackReferences(TNodeMap& children, const TString& oldName, const TString& newName);

// Enters into packs, under its storage name, every current node whose name is not yet a key and has
// no folder part (any name with includeNested), then the versions and children of each node.
void collectZipFiles(TNodeMap& children, TPackMap& packs, bool includeNested);

// Enters the version under its storage name when that is not empty, the version is current, the name
// is new and has no folder part; then notes the version's children the same way (not their histories).
void notePackOfVersion(CFileSystemNode& version, TPackMap& packs);
