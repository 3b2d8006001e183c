// The folder record of the read-only view of one generation (CHistoryFileSystem): a CFolderNode whose
// nodes are those the generation shows, with the records of its sub-folders below it. Records are
// loaded from the folder's node file on first use and stay loaded; a small folder stored whole in a
// zip pack gets a record filled from its node's children, and no node file is read for it.
//
// Threads: a record tree belongs to one history file system, which serves one thread at a time.
// Nodes and records that the lookups return belong to the tree and stay valid until it is reset.
#pragma once

#include <cstdint>

#include "engine/records/CFolderNode.h"
#include "foundation/map.h"

class CBaseFileSystem;
class COperationFeedback;
// How a folder record reads its node file: the storage and its layout (nodes mode, the storage's root
// path, the node key), the generation shown, the feedback, and the device number the view gives its
// nodes (null: 1). None of the pointers is owned.
struct SHistoryLoad {
  int32_t m_nodesMode = 0;
  TString m_rootPath;
  int64_t m_generation = 0;
  TString m_encryptionKey;
  COperationFeedback* m_pFeedback = nullptr;
  CBaseFileSystem* m_pStorage = nullptr;
  const int64_t* m_pDeviceId = nullptr;
};

class CHistoryFolder;

using THistoryFolderMap = map<TString, CHistoryFolder>;

class CHistoryFolder : public CFolderNode {
 public:
  CHistoryFolder();
  ~CHistoryFolder() override;

  // Back to the empty record: sub-folders and nodes dropped, flags cleared, no destination path. The
  // node-file name is left as it is.
  void reset();

  // Makes the record show its folder at `generation` (see the load rules in CHistoryFolder.cpp).
  // Already loaded (or a packed copy): nothing is read. A folder without node list (the file missing
  // or damaged) fails with "cannot load nodes for folder %s, node list does not exit"; the node file
  // is never changed or deleted here. Other failures of node loading are returned unchanged.
  void loadNodes(const SHistoryLoad& load, EErrorCode& status);

  // loadNodes, then the node of that name, or null when the generation does not show it.
  void provideNodeWithName(const SHistoryLoad& load, const TString& name, CFileSystemNode*& node,
                           EErrorCode& status);

  THistoryFolderMap m_subFolders;    // records of the current sub-folders at the shown generation
  bool m_bsubFoldersLoaded = false;  // the node file was read (the sub-folder lookup loads no more)
  bool m_bpackedCopy = false;        // filled from a packed folder's children; loading does nothing
};

// Fills a record from the children of a small folder stored in a zip pack: the record's nodes become
// copies (without history) of the children, each with `deviceId`, and every current packed folder
// among them fills its own sub-folder record in the same way. The record is then loaded.
void copyNodeAttributes(CHistoryFolder& record, const TNodeMap& children, int64_t deviceId);
