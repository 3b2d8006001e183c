// The folder upload of a backup: one pass over one folder of the source tree, which compares the
// source listing with the folder's stored node records, keeps every replaced version as a history
// version or a new generation, packs small items, uploads new and changed items (large files in parts)
// in folder transactions, writes the node records back and hands the subfolders that need a pass of
// their own to the walk. In the estimate pass of a run the same steps only count, and the folder's
// byte total lands in the run's folder sizes.
//
// Threads: one worker thread per folder record; several passes run at once on different folders. The
// run's shared objects (change lists, sizes, monitor, copy-folder bookkeeping) are locked by their owners.
#pragma once

#include <cstdint>

#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CFolderNode;
class CNextItemTree;

// The display text of a folder existence state: "folder existence not defined", "folder should exist",
// "folder may not exist", "folder should not exist"; "folder state unknown" for any other value.
const char* folderExistenceName(uint8_t existence);

// One pass over the folder record's folder. The caller sets m_sourcePath, m_destinationPath, m_depth,
// m_folderExistence and, on storages with flat node files, m_nodeFileName.
//   nextItem: receives the subfolders to visit (source path, storage path, node-file name, existence).
//   run: every member: the selection is the job's backup selection, initialised for the run (its
//   include devices ready); the change list is the run's, the monitor has its own change list and
//   match list (an estimate notes there the folders that hold items the backup cannot keep, and the
//   storing pass walks them as it walks changed ones, to name those items); the sizes are the estimate's (written by the estimate pass, read by the backup pass);
//   the feedback may be null; the local file system is the source; the executor (may be null) runs
//   transaction steps on the engine's workers.
// Success: the node records are written (counted in an estimate), the record's m_nodes is empty again.
// Failure: the status says why ("We are too deep in the subfolders: %i level (it may be infinite loop in
// the file system)" at depth 50 and more, "cannot analyze folder %s, ..." for a listing failure of a
// folder still there, a storage failure of a transaction, a stop); transactions committed before it stay
// committed, an unfinished one is rolled back by the next pass of the folder, and m_nodes keeps what was
// loaded. A folder that vanished from the source is no failure ("Source folder %s disappear during
// upload - SKIP").
void copyFolder(const SRunContext& run, CFolderNode& folder, CNextItemTree& nextItem, EErrorCode& status);
