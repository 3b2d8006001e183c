// The folder processor of the node tree: what a worker of the backup engine does with one folder of a
// walk. Mode 0 (backup, and the estimate pass before it) runs the folder upload (copyFolder) on a
// fresh folder record; mode 1 the folder restore and mode 3 the folder verification
// (restoreverifywork.h), mode 2 the deletion of generations (folderdeletion.h).
//
// Everything a pass needs comes from the engine it is handed: the storage file system
// (m_pStorageFileSystem), the local file system (m_localFileSystem), the options (m_option), the
// backup selection (m_backupSelection), the run's change list (m_folderChanges), the estimate's
// folder sizes (m_folderSizes), the change monitor (m_monitor), the feedback (m_pFeedback) and the
// hash engine (calculator()). A processor may override the two file systems and the feedback, so that
// a caller can put wrappers (fault injection, recording) around them.
//
// Threads: processFolder runs on several worker threads at once, each on its own folder; the processor
// keeps no state of its own besides the overrides, which are set before a run.
#pragma once

#include "engine/walk/CBackupWorkers.h"

class CBaseFileSystem;
class COperationFeedback;

class CNodeFolderProcessor : public IFolderProcessor {
 public:
  CNodeFolderProcessor() = default;

  // Mode 0: a folder record with the work's source and storage paths, depth, existence state and
  // node-file name goes through copyFolder; its sub-folders land in work.m_nextItem and the stage-1
  // counters of its statistics in the work's counters. Mode 1 runs restoreFolderWork, mode 2
  // deleteGenerationsOfFolder, mode 3 verifyFolderWork; any other mode succeeds without work.
  void processFolder(CEngineState& engine, int32_t mode, SFolderWork& work, EErrorCode& status) override;

  // Overrides (not owned; null: the engine's own). Set before the run starts.
  CBaseFileSystem* m_pSourceFileSystem = nullptr;
  CBaseFileSystem* m_pStorageFileSystem = nullptr;
  COperationFeedback* m_pFeedback = nullptr;
};
