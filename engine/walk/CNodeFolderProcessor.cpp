/*
 * Turns one folder's work record into the pass its mode asks for: a run context comes from the
 * engine, and the matching folderwork.h function fills the work record and the status.
 */
#include "engine/walk/CNodeFolderProcessor.h"

#include "engine/walk/folderwork.h"
#include "foundation/COperationFeedback.h"

void CNodeFolderProcessor::processFolder(CEngineState& engine, int32_t mode, SFolderWork& work,
                                         EErrorCode& status) {
  SRunContext run = engine.runContext(mode);
  switch (mode) {
    case operationBackup:
      // run is a local copy, so replacing its pointers here leaves the engine's own untouched.
      if (m_pSourceFileSystem) run.m_local = m_pSourceFileSystem;
      if (m_pStorageFileSystem) run.m_storage = m_pStorageFileSystem;
      if (m_pFeedback) run.m_feedback = m_pFeedback;
      backupFolderWork(run, work, status);
      return;
    case operationRestore: restoreFolderWork(run, work, status); return;
    case operationVerify: verifyFolderWork(run, work, status); return;
    case operationDelete: deleteFolderWork(run, work, status); return;
    default: status.clear(); return;
  }
}
