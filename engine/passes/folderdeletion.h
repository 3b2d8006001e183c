// The deletion of generations in one stored folder, as a worker of the engine runs it in mode 2: the
// folder's unfinished transaction is rolled back, its node records are loaded, every node loses the
// versions that only the deleted generations need (removeGenerationsAfterDelete),
// and when anything changed the node records are written again and the deletions run as one
// transaction ("Delete transaction for folder %s" in the log). The subfolders whose contents may
// change are handed back for their own pass.
//
// Threads: a worker thread of the engine; the folder record is private to the call.
#pragma once

#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"

class CFolderNode;

// Processes the folder of the record (its depth, paths and node-file name set up) with the run's
// options (their m_generations: the generations that remain, newest first; m_deleteOption: the
// generations being deleted and the full-scan flag), file systems, feedback, executor and hash engine.
// The subfolders go into folder.m_nextItem, the deletion's statistics (stage 2) into the record's
// statistics; `committed` tells whether the deletion's transaction was committed. A stop, and the
// failures of the roll-back, the node records, the node tree and the transaction fail the folder.
void deleteGenerationsOfFolder(const SRunContext& run, CFolderNode& folder, bool& committed, EErrorCode& status);
