// The working record of one backed-up folder during one folder pass (backup, restore, verification,
// deletion of generations, browsing of a generation), and its persisted part: the folder's node
// record file, stored as ".savednodes/nodes.nds" in the folder's stored copy or, on storages with flat
// node files, under m_nodeFileName below the storage's ".computer" folder.
//
// The node record file is one field stream in the settings-file frame (filesystem/TSettingsFile.h):
//   'a' m_nodes (map of item name to node record, engine/records/nodefields.h)
//   'b' the persisted statistics: group of 'a' stage-1 bytes, 'b' stage-1 volume, 'c' the folder's
//       copy-folder transaction identifier, 'd' the reserved word, 'e' stage-2 bytes, 'f' stage-2
//       volume (64-bit each), 'g' a group of the nine item counters 'a' to 'i'
//   'c' m_version (unsigned 32-bit; every written file carries 1)
// The frame is compressed exactly in nodes mode 3 (flat node files, compressed) and plain otherwise;
// with a storage key the whole frame is encrypted in the counter mode (engine/format/storageformat.h's nodeRecordFrame).
//
// Threads: one worker thread works on a folder record at a time. The operations of the folder's
// transaction count into m_transactionStat in parallel, under the statistics' own lock; nothing
// else is locked. The pointers of m_storageNames point into m_nodes and are valid only until
// m_nodes changes: every operation clears the index before it changes the nodes.
#pragma once

#include <cstdint>

#include "engine/format/storageformat.h"
#include "engine/txn/CTransactionStat.h"
#include "engine/tree/CFileSystemNode.h"
#include "engine/tree/IFolderStorageNames.h"
#include "engine/tree/storagenaming.h"
#include "engine/records/CNextItemTree.h"
#include "engine/records/nodefields.h"
#include "filesystem/TSettingsFile.h"

struct SRunContext;

// The history folder ".savednodes" of a folder in the running pass.
enum EHistoryFolderState : int32_t {
  historyfolder_notneeded = 0,  // no move into the history folder was asked for
  historyfolder_needed = 1,     // a move was queued: the folder must exist before the transaction runs
  historyfolder_present = 2,    // made in this pass, or no storage write is wanted
};

// The three paths of a folder pass: on the source side, on the storage and in the restore target (an
// empty one: not set).
struct SFolderPaths {
  TString m_sourcePath;
  TString m_storagePath;
  TString m_restorePath;
};

class CFolderNode : public IFileSerialize<CFolderNode>, public IFolderStorageNames {
 public:
  CFolderNode();
  ~CFolderNode() override;
  CFolderNode(const CFolderNode&) = delete;
  CFolderNode& operator=(const CFolderNode&) = delete;

  // Writes m_nodes, the persisted statistics and m_version (IFileSerialize::serialize). The statistics
  // are taken once, under their lock, so operations that count in parallel cannot change the record
  // between its sizing and its writing.
  void serialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                 CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback, EErrorCode& status,
                 bool overwrite, bool sync) override;
  // deserialize reads and checks the file and replaces exactly those members; a member without its
  // field keeps its value (m_nodes reads back empty). A failed read, and a stream whose fields are
  // malformed ("cannot deserialize, wrong serialize format %s", broken-file and re-upload flags),
  // leave every member as it was. deserializeData checks the file without changing the record.
  void deserialize(bool compressed, const TString& path, const SEncryptionParams& params, SSha256& sha,
                   CBaseFileSystem* fileSystem, CCalculate* calculate, COperationFeedback* feedback,
                   EErrorCode& status) override;
  // deserialize with the run's storage, hash engine and feedback, of a file whose size a look of the
  // caller gave already (no second look asks for it; -1: it is looked at).
  void deserializeOfSize(const SRunContext& run, bool compressed, const TString& path, int64_t size,
                         const SEncryptionParams& params, EErrorCode& status);

  // The record's field list (see above); used by serialize.
  template <class TVisitor>
  void fieldList(TVisitor& visit);

  // Sets the record up for a folder pass (engine/records/CFolderNodeSetup.cpp): the depth; the source,
  // storage and restore paths, each only when given (not empty) and refused when the record already
  // holds another, not empty, path of that kind ("cannot set up source folder because it was
  // previously set up to: ", "cannot set up destination folder ...", "cannot set up restore folder
  // ..." with the path held, level 2); the folder existence (mode); the node-file name; a copy of the
  // folder's node record when one is given, else its type becomes 0. Success clears the status.
  void setupFolders(int32_t level, const SFolderPaths& paths, int32_t mode, const TString& nodeFileName,
                    const SNode* node, EErrorCode& status);

  // Takes the storage name's folded last component out of m_storageNames while the index is built
  // (IFolderStorageNames).
  void forgetStorageName(const TString& storageName, EErrorCode& status) override;

  int32_t m_depth = 0;             // depth below the backed-up root folder
  TString m_sourcePath;            // the folder on the source
  TString m_destinationPath;       // the folder's stored copy on the storage
  TString m_restorePath;           // the folder's target during a restore
  TString m_nodeFileName;          // flat node files: the node file's path below the storage root
  CTransactionStat m_transactionStat;  // the folder's transaction statistics (own lock)
  uint32_t m_version = 0;          // the record's version; every written file carries 1
  SNode m_folderNode;              // facts of the source folder itself
  EFolderExistence m_folderExistence = folder_notdefined;
  // The subfolders this pass leaves to the walk (backup, restore, verification); not persisted: the
  // node record file holds only the fields above ('a', 'b', 'c').
  CNextItemTree m_nextItem;
  bool m_btransacted = false;      // a transaction of this folder ran in this pass
  int32_t m_historyFolderState = historyfolder_notneeded;  // EHistoryFolderState
  bool m_bchanged = false;         // the record changed in this pass; its transaction must run
  TString m_changeText;            // the reasons of the changes, the next transaction's description
  bool m_bsyncParentChanges = false;  // lock and release the parent's change record before the next transaction
  TNodeMap m_nodes;                // the nodes of the folder's items, by name
  bool m_bnodesLoaded = false;     // the node record file was read (or its absence settled) in this pass
  TStorageNameIndex m_storageNames;  // storage names in use inside the stored folder
  bool m_bstorageNamesBuilt = false;

 private:
  // Applies a read record's field stream (path: for the failure's text), as deserialize describes.
  void readStream(const TString& stream, const TString& path, EErrorCode& status);
  // The persisted part of the statistics, as the file holds it.
  struct SPersistedStat {
    int64_t stage1Bytes = 0;
    int64_t stage1Volume = 0;
    uint64_t copyFolderTransaction = 0;
    int64_t reserved = 0;
    int64_t stage2Bytes = 0;
    int64_t stage2Volume = 0;
    CTransactionStatItem items;

    void takeFrom(CTransactionStat& stat);
    void giveTo(CTransactionStat& stat) const;

    template <class TVisitor>
    void fieldList(TVisitor& visit) {
      visit('a', stage1Bytes);
      visit('b', stage1Volume);
      visit('c', copyFolderTransaction);
      visit('d', reserved);
      visit('e', stage2Bytes);
      visit('f', stage2Volume);
      SItems counters{items};
      visit.group('g', counters);
    }
  };
  struct SItems {
    CTransactionStatItem& items;
    template <class TVisitor>
    void fieldList(TVisitor& visit) {
      visit('a', items.m_stage1Folders);
      visit('b', items.m_stage1Files);
      visit('c', items.m_stage1NodeFiles);
      visit('d', items.m_stage3Folders);
      visit('e', items.m_stage3Files);
      visit('f', items.m_stage3NodeFiles);
      visit('g', items.m_stage2Folders);
      visit('h', items.m_stage2Files);
      visit('i', items.m_stage2NodeFiles);
    }
  };

  // The statistics as the running serialize took them.
  SPersistedStat m_writtenStat;
};

template <class TVisitor>
void CFolderNode::fieldList(TVisitor& visit) {
  visit('a', m_nodes);
  visit.group('b', m_writtenStat);
  visit('c', m_version);
}
