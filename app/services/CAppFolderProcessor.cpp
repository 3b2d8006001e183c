/*
 * Routes a folder to the restore, deletion or verification pass by the run's mode and leaves the
 * other modes to the base class.
 */
#include "app/services/CAppFolderProcessor.h"

#include "engine/backup/folderdeletion.h"
#include "engine/backup/restoreverifywork.h"

void CAppFolderProcessor::processFolder(CBackupThreads& engine, int32_t mode, SFolderWork& work, EErrorCode& status) {
  switch (mode) {
    case operationRestore: restoreFolderWork(engine, work, status); return;
    case operationDelete: deleteGenerationsOfFolder(engine, work, status); return;
    case operationVerify: verifyFolderWork(engine, work, status); return;
    default: CNodeFolderProcessor::processFolder(engine, mode, work, status); return;
  }
}

CAppFolderProcessor* CAppFolderProcessor::processProcessor() {
  // A function-local static is initialised once even when several threads arrive here together.
  static CAppFolderProcessor* s_processor = new CAppFolderProcessor();
  return s_processor;
}
