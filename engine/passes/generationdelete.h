// The deletion of generations in a folder's node tree: for every node the versions that are no
// longer what the item looks like at one of the remaining (valid) generations are removed from the
// tree or marked, and the bodies, packs and stored folders that no remaining version uses are queued
// for deletion in the folder's delete transaction.
//
// A node's versions are valid when CFileSystemNode::provideNodeWithGeneration finds them at a valid
// generation. A version that stops being valid:
//   - whose body a valid version still uses: a folder stays as node_waitingfordelete (its stored
//     folder is shared), any other version leaves the history (the node itself waits for upload);
//   - otherwise a current version's body is queued for deletion, unless it lies in a pack that other
//     items still use (the statistics then lose the item instead), and the version leaves the tree.
// Stored folders are deleted with everything in them by one delete of the folder; their contents are
// walked only to add up the size and, on storages with flat node files, to delete the node files
// that lie outside the folders.
//
// Names read from the storage are checked before anything is deleted by them: a body name that
// could leave its folder is reported ("invalid stored name %s", level 0) and nothing is queued for it.
//
// Threads: the engine's worker thread that processes the folder; nothing here locks (the statistics
// count under their own lock).
#pragma once

#include <cstdint>

#include "engine/tree/CFileSystemNode.h"
#include "foundation/array.h"

class CBackupOption;
class CCalculate;
class CFolderNode;
class COperationFeedback;
class CTransactionJournal;
class CTransactionStat;
class ITransOperExecutor;
class ITransOperListener;

// What one folder's deletion pass hands every call (none owned; each must outlive the transaction's
// run). validGenerations: newest first.
struct SGenerationDelete {
  TNodeMap* m_folderNodes = nullptr;           // every top-level node of the folder (counts pack users)
  CTransactionJournal* m_transaction = nullptr;  // the folder's delete transaction
  ITransOperListener* m_listener = nullptr;    // carried by every queued delete operation
  const array<int64_t>* m_validGenerations = nullptr;
  COperationFeedback* m_feedback = nullptr;    // asked whether to stop; may be null
  CBaseFileSystem* m_storage = nullptr;        // its capability 0x1000 chooses the delete operations
  const CBackupOption* m_options = nullptr;    // the nodes mode decides how stored folders are walked
  ITransOperExecutor* m_executor = nullptr;    // handed to the roll-back of unfinished folder transactions
  CTransactionStat* m_statistics = nullptr;    // corrected for items that stay in a shared pack
  CCalculate* m_hashEngine = nullptr;
};

// Queues the deletion of one version's body: appends "\n\tDelete %s %s with file system name %s
// generation %lli" (or "... with no body generation %lli" for a version without body, which queues
// nothing) to transactionText; a stored folder (a folder that is not a packed folder) is walked first
// with deleteStoredFolderContents and its size becomes the sum plus 128; then a delete operation of
// the body name (relative to the transaction's folder) is appended. A body already queued in the
// transaction is not queued twice. level: the depth of the folder that holds the version; folderPath
// and storagePath: that folder's source and stored paths. Failures end the call with the callee's
// status; what was queued stays.
void deleteVersionBody(int32_t level, const TString& folderPath, const TString& storagePath,
                       const SGenerationDelete& context, CFileSystemNode& version, TString& transactionText,
                       EErrorCode& status);

// Walks one stored folder (the record's m_depth, paths and m_nodeFileName set up) and adds the size of
// its contents to size: the sizes of current non-folder items and of their current non-folder
// history versions, 128 for every stored subfolder (or subfolder version) walked and, in nodes mode
// 0, 128 for every folder whose node records were found; in flat modes such a node file gets a
// serialize-delete operation of its own instead. A missing folder adds nothing in modes 0 and 1; in
// flat modes its node file is still looked at. Unfinished transactions of the walked folders are
// rolled back first. Failures end the walk at once.
void deleteStoredFolderContents(CFolderNode& folder, const SGenerationDelete& context, int64_t& size,
                                EErrorCode& status);

// Moves the children of a removed packed-folder version to an older version of the same node: the
// first candidate after `version` (node, then its history newest first) that is not waiting for
// delete receives a copy of them when it is a current packed folder without children; then
// `version` loses its children.
void handOverZipChildren(CFileSystemNode& version, CFileSystemNode& node);
