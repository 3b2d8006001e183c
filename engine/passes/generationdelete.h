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
#include "engine/txn/SRunContext.h"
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
// run). validGenerations: newest first. The run: its feedback is asked whether to stop; its storage's
// capability 0x1000 chooses the delete operations; its options' nodes mode decides how stored folders
// are walked; its executor and hash engine serve the roll-back of unfinished folder transactions.
struct SGenerationDelete {
  const SRunContext* m_run = nullptr;
  TNodeMap* m_folderNodes = nullptr;           // every top-level node of the folder (counts pack users)
  CTransactionJournal* m_transaction = nullptr;  // the folder's delete transaction
  ITransOperListener* m_listener = nullptr;    // carried by every queued delete operation
  const array<int64_t>* m_validGenerations = nullptr;
  CTransactionStat* m_statistics = nullptr;    // corrected for items that stay in a shared pack
};

// Where the versions of one call lie: the depth of the folder that holds them, and that folder's
// source and stored paths.
struct SDeletePlace {
  int32_t m_level = 0;
  TString m_folderPath;
  TString m_storagePath;
};

// Removes the generations being deleted from one node of a folder: the versions of the node not valid
// at any of the context's valid generations are removed or marked, and the bodies no valid version
// uses are queued in the context's transaction, one line each in transactionText. Children of current
// packed folders go first (one level down, the folder path joined with the version's name, an empty
// storage path). changed becomes true when a current or deleted version stops being valid (never
// false). Failures: "cannot delete last backup" without a valid generation, and a stop, leave the tree
// unchanged; a later failure ends the call with what was changed and queued so far. Success clears
// the status.
void removeGenerationsAfterDelete(const SGenerationDelete& context, const SDeletePlace& place, CFileSystemNode& node,
                                  bool& changed, TString& transactionText, EErrorCode& status);

// Queues the deletion of one version's body: appends "\n\tDelete %s %s with file system name %s
// generation %lli" (or "... with no body generation %lli" for a version without body, which queues
// nothing) to transactionText; a stored folder (a folder that is not a packed folder) is walked first
// with deleteStoredFolderContents and its size becomes the sum plus 128; then a delete operation of
// the body name (relative to the transaction's folder) is appended. A body already queued in the
// transaction is not queued twice. Failures end the call with the callee's status; what was queued
// stays.
void deleteVersionBody(const SGenerationDelete& context, const SDeletePlace& place, CFileSystemNode& version,
                       TString& transactionText, EErrorCode& status);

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
