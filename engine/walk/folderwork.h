// The worker's work on one folder of a run, in each mode: the folder record is set up from the walk's
// entry, the folder pass runs with the run's context, and the subfolders the pass leaves (with the
// pass's statistics of its stage) go back into the work record.
//
// Threads: the engine's worker threads, each with its own work record.
#pragma once

#include "engine/txn/SRunContext.h"
#include "foundation/EErrorCode.h"

struct SFolderWork;

// Mode 0: copyFolder of the entry's folder (backup or estimate). Statistics of stage 1.
void backupFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status);

// Mode 1: restoreFolder into work.m_restorePath with the run's selection (the restore list), the entry's
// folder time (work.m_carry) put back on the target. Statistics of stage 1.
void restoreFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status);

// Mode 2: deleteGenerationsOfFolder. A depth of 50 or more fails with "We are too deep in the
// subfolders: %i level (it may be infinite loop in the file system)". Statistics of stage 2.
void deleteFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status);

// Mode 3: verifyFolder of the stored folder with the run's verify options. Statistics of stage 3.
void verifyFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status);
