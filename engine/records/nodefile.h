// A folder's node record file on the storage: where it lies and how it is read, with its recovery
// rules. Writing it belongs to the folder passes (engine/passes/savednodes.h).
//
// Where the file lies: in nodes mode 0 (and 1, which behaves as 0) ".savednodes/nodes.nds" in the
// folder's stored copy, written plain; in modes 2 and 3 the record's m_nodeFileName below the
// storage's ".computer" folder, plain in mode 2 and compressed in mode 3. A flat name read from a
// storage is used only when it has the form "prefix_<n>/nodes_<n>/nodes_<n>_<n>.nds", or is
// "nodes.nds" (the root's record, directly in ".computer"). See engine/format/FORMAT.md.
//
// Threads: the folder's worker thread. Every operation clears the status on success.
#pragma once

#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBackupOption;
class CFolderNode;

// The node file's full path on the storage; fails ("invalid stored name %s") for a flat name of
// another form.
void nodeFilePath(const CFolderNode& folder, const CBackupOption& options, TString& path, EErrorCode& status);

// Loads the folder's node file (with the run's options, storage, feedback and hash engine) into the
// record (m_nodes, statistics, m_version), first emptying the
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
// readFrom: a path to read the record from instead of its own place (the copy an unfinished
// transaction keeps in its rollback folder), or null.
void loadSavedNodes(const SRunContext& run, CFolderNode& folder, bool expectExists, EErrorCode& status,
                    const TString* readFrom = nullptr);

// Empties the record's nodes and name index, and marks it not loaded.
void emptyNodeRecord(CFolderNode& folder);
