// A folder's node file on the storage: the roll-back of a transaction an earlier run left unfinished
// in the folder, the loading of the node file with its recovery rules, its writing inside a folder
// transaction, and the empty node file of a folder that has none.
//
// Where the file lies: in nodes mode 0 (and 1, which behaves as 0) ".savednodes/nodes.nds" in the
// folder's stored copy, written plain; in modes 2 and 3 the record's m_nodeFileName below the
// storage's ".computer" folder, plain in mode 2 and compressed in mode 3. A flat name read from a
// storage is used only when it has the form "prefix_<n>/nodes_<n>/nodes_<n>_<n>.nds", or is
// "nodes.nds" (the root's record, directly in ".computer").
//
// Threads: the folder's worker thread. Every operation clears the status on success.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackupOption;
class CBaseFileSystem;
class CCalculate;
class CFolderNode;
class COperationFeedback;
class CTransactionJournal;
class ITransOperExecutor;
class ITransOperListener;

// The node file's full path on the storage; fails ("invalid stored name %s") for a flat name of
// another form.
void nodeFilePath(const CFolderNode& folder, const CBackupOption& options, TString& path, EErrorCode& status);

// Looks for an unfinished transaction in the folder's stored copy ("cannot check transaction status, "
// in front of a failure). None: done. Otherwise "Transaction for folder %s not finished - rollback"
// (level 1), the roll-back (or roll-forward) of it with the options' verify mode ("can roll back
// transaction, " in front of a failure, the journal then stays for the next attempt), and "Transaction
// for folder %s rolled back" (level 1). transaction is a collecting one of the folder's journal place.
void rollbackFolderTransaction(CFolderNode& folder, CTransactionJournal& transaction, const CBackupOption& options,
                               COperationFeedback* feedback, CBaseFileSystem* storage, ITransOperExecutor* executor,
                               CCalculate* hashEngine, EErrorCode& status);

// Loads the folder's node file into the record (m_nodes, statistics, m_version), first emptying the
// nodes and the name index. A missing file is a new, empty folder unless expectExists; then, under
// m_nodeFileRecovery: bit 0x1 retries under the storage's "download" policy (not on fs_noreconnect
// storages; "nodes %s should exist, but they are not, reconnect attempt %i (%i max attempts), %s",
// level 2, and the wait, whose stop ends the load with "cannot verify empty file %s, " in front), bit
// 0x2 reports "nodes %s should exist, but it is not - REUPLOAD folder %s" (level 2) with an event and
// succeeds with m_bnodesLoaded false; without either "nodes %s should exist, but they are not". A
// damaged file (re-upload flag) is retried the same way with its own count, then deleted and
// reported ("nodes %s is broken - REUPLOAD folder %s") under bit 0x2 (a failing deletion is merged
// into the failure), or, in the per-folder modes without expectExists, treated as missing. A version
// other than 1 fails with "savednodes version is wrong, %i". m_bnodesLoaded is true exactly after a
// good read.
void loadSavedNodes(CFolderNode& folder, COperationFeedback* feedback, const CBackupOption& options, bool expectExists,
                    CBaseFileSystem* storage, CCalculate* hashEngine, EErrorCode& status);

// Adds the write of the node file (version 1) to the transaction: a serialize operation, overwriting
// exactly when m_bnodesLoaded is set, with the listener. text receives the transaction line
// ("searialize nodes.nds", or "searialize %s" with the flat name).
void saveSavedNodes(CFolderNode& folder, CTransactionJournal& transaction, ITransOperListener* listener,
                    const CBackupOption& options, CBaseFileSystem* storage, TString& text, EErrorCode& status);

// For a folder that vanished from the source while its stored copy is known: empties the record and,
// only when no node file exists, writes an empty one (version 1) in a transaction of its own, run at
// once. An existing node file is never touched.
void ensureNodeFile(CFolderNode& folder, ITransOperListener* listener, const CBackupOption& options,
                    COperationFeedback* feedback, CBaseFileSystem* sourceFileSystem, CBaseFileSystem* storage,
                    ITransOperExecutor* executor, CCalculate* hashEngine, EErrorCode& status);
