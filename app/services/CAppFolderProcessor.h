// The folder processor the application's jobs run with: the node tree's upload for backups and
// estimates, and the restore, deletion and verification passes of the engine for the other modes.
//
// Threads: processFolder runs on several worker threads at once, each on its own folder; the processor
// keeps no state. Ownership: one process-wide processor (processFolderProcessor), never freed.
#pragma once

#include "engine/nodes/CNodeFolderProcessor.h"

class CAppFolderProcessor : public CNodeFolderProcessor {
 public:
  // Mode 0 as the node tree's processor; 1 restore, 2 deletion of generations and 3 verification
  // through the engine's per-folder passes; any other mode as the node tree's processor.
  void processFolder(CBackupThreads& engine, int32_t mode, SFolderWork& work, EErrorCode& status) override;

  // The process's processor. Any thread.
  static CAppFolderProcessor* processProcessor();
};
