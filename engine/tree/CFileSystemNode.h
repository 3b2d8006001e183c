// The node tree: the engine's record of every backed-up item (file, folder or symbolic link) of a
// stored folder, with the older versions of the item and, for folders, the nodes of their items.
//
// A generation is a signed 64-bit run number of a storage. A version is valid from its own
// generation on; the node itself is always the newest version and m_history holds the older ones,
// oldest first. The nodes of one backed-up folder live in that folder's node record (CFolderNode),
// which is written to the storage as the folder's node file.
//
// Threads: a node has no lock. A node tree belongs to the folder record that holds it, and only the
// worker thread that works on that record reads or changes it.
#pragma once

#include <cstdint>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/EErrorCode.h"
#include "foundation/SNode.h"
#include "foundation/TString.h"
#include "foundation/list.h"
#include "foundation/map.h"

// The version state of a node (one byte).
enum ENodeState : uint8_t {
  node_unknown = 0,           // not yet decided
  node_waitingforupload = 1,  // the item must be stored (again) by the running backup
  node_current = 2,           // the stored version is complete and valid from its generation on
  node_broken = 3,            // a verification found the stored body missing, of the wrong type or damaged
  node_deleted = 4,           // the item no longer existed at this version's generation
  node_waitingfordelete = 5,  // the version's body is to be deleted
};

// SFile flag bits.
constexpr uint32_t kFileNoBody = 0x1;       // only the node and its attributes are kept
constexpr uint32_t kFileEncrypted = 0x2;    // the body was stored encrypted
constexpr uint32_t kFileInPack = 0x4;       // the body lies in a zip pack; m_fileSystemName names the pack
constexpr uint32_t kFilePackedFolder = 0x8; // a small folder stored whole in one zip pack

// Whether the folder's stored copy is expected to exist when the folder gets its own pass.
enum EFolderExistence : uint8_t {
  folder_notdefined = 0,
  folder_shouldexist = 1,
  folder_maynotexist = 2,
  folder_shouldnotexist = 3,
};

// The version state of one node.
struct SNodeState {
  ENodeState state = node_unknown;
  int64_t generation = 0;    // the generation from which this version is valid
  bool excluded = false;     // the item takes no part in the running operation
  bool changed = true;       // the folder may have changed since the last run (not persisted)
  bool mountPoint = false;   // the item lies on another device than its parent folder
  EFolderExistence folderExistence = folder_notdefined;  // folders only (not persisted)
};

class CFileSystemNode;
class IFolderStorageNames;
using TNodeMap = map<TString, CFileSystemNode>;
using TNodeList = list<CFileSystemNode>;
using TGenerationSet = map<int64_t, bool>;

class CFileSystemNode {
 public:
  TString m_name;                      // the item's name inside its folder (its key in the parent's map)
  SNode m_node;                        // the item's facts when this version was taken
  SAttributes m_attributes;            // attributes and extended attributes
  TNodeList m_history;                 // older versions, oldest first; each a complete node
  TString m_fileSystemName;            // the body's storage name inside the stored folder (or the pack's)
  SFile m_file;                        // how the body is stored
  SNodeState m_state;                  // version state
  TGenerationSet m_folderGenerations;  // folders: generations under which their node file was written
  TString m_exclusionReason;           // why the item is excluded (not persisted)
  TString m_nodeFileName;              // folders on flat node-file storages: the node file's path
  TNodeMap m_children;                 // folders: the nodes of the items inside, by name

  // Makes this node a copy of source: every member but m_history and m_children is replaced; with
  // withHistory the history becomes a deep copy of the source's (without it the history is left as
  // it was); the source's children are then merged in with copyChildren. Copying a node onto itself
  // changes nothing.
  void copyFrom(const CFileSystemNode& source, bool withHistory);

  // Merges a children map into m_children: each entry is found or inserted by name and filled by
  // copyFrom with history. Children the source lacks stay as they are.
  void copyChildren(const TNodeMap& children);

  // The version valid at the generation: the node itself or one of its history versions, newest
  // first, whose generation is not above the asked one and whose state is node_current or
  // node_deleted (deleted means: absent at that generation). Null when none qualifies. The result
  // belongs to this node and is valid while the node and its history stay unchanged.
  CFileSystemNode* provideNodeWithGeneration(int64_t generation);
  const CFileSystemNode* provideNodeWithGeneration(int64_t generation) const;

  // Forgets the current versions whose body (m_fileSystemName) is bodyName, because the body is gone
  // from the storage: the node itself, when current, waits for upload again; every current history
  // version with that body is removed from the history. With a folder record its name index loses
  // the removed versions' folded last name components (`folder`: the folder record, CFolderNode, or
  // null). Only the case folding can fail; versions handled before the failure stay removed.
  void deleteNodesWithFileSystemName(const TString& bodyName, IFolderStorageNames* folder, EErrorCode& status);
};

// Whether the item's body lies in a pack: an item packed into a zip, or a packed folder.
inline bool isPackedNode(const CFileSystemNode& node) {
  return (node.m_file.flags & (kFileInPack | kFilePackedFolder)) != 0;
}

// Whether the item carries the mark of a folder stored as one pack (its type is not looked at).
inline bool isPackedFolder(const CFileSystemNode& node) { return (node.m_file.flags & kFilePackedFolder) != 0; }

// The target becomes an exact copy of the source without its history: the target's children are
// emptied, then filled by copyFrom without history. The target's own history stays.
void copyNodeAttributes(CFileSystemNode& target, const CFileSystemNode& source);

// Keeps a copy of the node's present version as its newest history version, current, and answers it.
CFileSystemNode& keepVersionInHistory(CFileSystemNode& node);

// The same for a small folder (flag 0x8) whose pack stays as it is: the copy keeps the folder's own
// facts and no children. The items stay with the node, where each one's history holds its older
// versions, so no generation repeats the folder's tree (the generation view takes the children of
// the next newer version for a version without them).
CFileSystemNode& keepFolderFactsInHistory(CFileSystemNode& node);

// The display text of a state ("unknown", "waiting for upload", "current", "broken", "deleted",
// "waiting for delete"); "node state unknown" for any other value.
TString nodeStateName(ENodeState state);

// Adds the share of one item to the running size of a zip pack: a file its size, a folder or a link
// 128 bytes. node_node and node_notanode add nothing and fail with "wrong node_node node type for %s"
// or "wrong node_notanode node type for %s" (the name); any other value adds nothing and succeeds.
void addPackedItemSize(int64_t& packSize, ENodeType type, int64_t size, const TString& name, EErrorCode& status);

// Marks every node of the map, and every history version, whose m_fileSystemName is the pack's name
// node_broken, and does the same in the children of every node and history version.
void markPackBroken(TNodeMap& children, const TString& packName);

// The bytes a zip pack accounts for a folder or a link.
constexpr int64_t kPackedEntrySize = 128;
