#include "engine/walk/CNodeFolderProcessor.h"

#include "engine/passes/folderdeletion.h"
#include "engine/walk/restoreverifywork.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/copyfolder.h"
#include "foundation/COperationFeedback.h"

namespace {

void backupFolder(CNodeFolderProcessor& processor, CBackupThreads& engine, SFolderWork& work, EErrorCode& status) {
  CBaseFileSystem* source = processor.m_pSourceFileSystem ? processor.m_pSourceFileSystem : engine.sourceFileSystem();
  CBaseFileSystem* storage =
      processor.m_pStorageFileSystem ? processor.m_pStorageFileSystem : engine.m_pStorageFileSystem;
  COperationFeedback* feedback = processor.m_pFeedback ? processor.m_pFeedback : engine.m_pFeedback;
  if (!storage) {
    status.setFailure("cannot copy folder, no storage file system");
    return;
  }
  CFolderNode folder;
  folder.m_depth = work.m_depth;
  folder.m_sourcePath = work.m_sourcePath;
  folder.m_destinationPath = work.m_destinationPath;
  folder.m_nodeFileName = work.m_nodeFileName;
  folder.m_folderExistence = static_cast<EFolderExistence>(work.m_mark);
  copyFolder(folder, work.m_nextItem, engine.m_backupSelection, engine.m_folderChanges, engine.m_folderSizes,
             engine.m_monitor, feedback, source, storage, engine.m_option, engine.transOperExecutor(),
             engine.calculator(), status);
  work.m_bcommitted = folder.m_btransacted;
  CTransactionStat& stat = folder.m_transactionStat;
  CTyLockGuard guard(stat.m_lock);
  work.m_stage = 1;
  work.m_bytes = stat.m_stage1Bytes;
  work.m_volume = stat.m_stage1Volume;
  work.m_files = stat.m_items.m_stage1Files;
  work.m_folders = stat.m_items.m_stage1Folders;
  work.m_nodeFiles = stat.m_items.m_stage1NodeFiles;
}

}  // namespace

void CNodeFolderProcessor::processFolder(CBackupThreads& engine, int32_t mode, SFolderWork& work,
                                         EErrorCode& status) {
  switch (mode) {
    case operationBackup: backupFolder(*this, engine, work, status); return;
    case operationRestore: restoreFolderWork(engine, work, status); return;
    case operationVerify: verifyFolderWork(engine, work, status); return;
    case operationDelete: deleteGenerationsOfFolder(engine, work, status); return;
    default: status.clear(); return;
  }
}
