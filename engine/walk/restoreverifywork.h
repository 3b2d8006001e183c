// The worker's restore and verification of one folder of a run: the folder record is set up from the
// walk's entry, the folder pass runs on the engine's file systems, options, executor and hash engine,
// and the subfolders the pass leaves (with the pass's statistics) go back into the work record.
//
// Threads: the engine's worker threads, each with its own work record.
#pragma once

#include "foundation/EErrorCode.h"

class CBackupThreads;
struct SFolderWork;

// Mode 1: restoreFolder into work.m_restorePath with the engine's restore list, the entry's folder
// time (work.m_carry) put back on the target. Statistics of stage 1.
void restoreFolderWork(CBackupThreads& engine, SFolderWork& work, EErrorCode& status);

// Mode 3: verifyFolder of the stored folder with the engine's verify options. Statistics of stage 3.
void verifyFolderWork(CBackupThreads& engine, SFolderWork& work, EErrorCode& status);
