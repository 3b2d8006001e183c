/*
 * Restores or verifies one folder, handing the engine's members to the pass one by one instead of
 * through a run context. Each call fills a local folder record, runs the pass on it, and on
 * success merges the subfolders and copies the counters into the work record.
 */
#include "engine/walk/restoreverifywork.h"

#include "engine/walk/CBackupThreads.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/folderrestore.h"
#include "engine/passes/folderverify.h"

namespace {

void setUpFolder(const SFolderWork& work, CFolderNode& folder) {
  folder.m_depth = work.m_depth;
  folder.m_sourcePath = work.m_sourcePath;
  folder.m_destinationPath = work.m_destinationPath;
  folder.m_restorePath = work.m_restorePath;
  folder.m_nodeFileName = work.m_nodeFileName;
  folder.m_folderExistence = static_cast<EFolderExistence>(work.m_mark);
}

void handBack(CFolderNode& folder, int32_t stage, SFolderWork& work) {
  work.m_nextItem.merge(folder.m_nextItem);
  CTransactionStat& stat = folder.m_transactionStat;
  // The lock is released by hand below: a return added in between would leave it held.
  stat.m_lock.lock();
  work.m_stage = stage;
  const CTransactionStatItem& items = stat.m_items;
  // Restore passes stage 1; every other value reads the stage-3 counters, which is what
  // verification needs.
  if (stage == 1) {
    work.m_bytes = stat.m_stage1Bytes;
    work.m_volume = stat.m_stage1Volume;
    work.m_files = items.m_stage1Files;
    work.m_folders = items.m_stage1Folders;
    work.m_nodeFiles = items.m_stage1NodeFiles;
  } else {
    work.m_bytes = stat.m_stage3Bytes;
    work.m_volume = stat.m_stage3Volume;
    work.m_files = items.m_stage3Files;
    work.m_folders = items.m_stage3Folders;
    work.m_nodeFiles = items.m_stage3NodeFiles;
  }
  stat.m_lock.unlock();
}

}  // namespace

void restoreFolderWork(CBackupThreads& engine, SFolderWork& work, EErrorCode& status) {
  CFolderNode folder;
  setUpFolder(work, folder);
  restoreFolder(folder, &engine.m_restoreList, engine.m_pFeedback, &engine.m_localFileSystem,
                engine.m_pStorageFileSystem, engine.m_option, work.m_carry, engine.transOperExecutor(),
                engine.calculator(), status);
  // After a failed pass the work record keeps the subfolders, stage and counters it came with.
  if (status.isFailure()) return;
  handBack(folder, 1, work);
}

void verifyFolderWork(CBackupThreads& engine, SFolderWork& work, EErrorCode& status) {
  CFolderNode folder;
  setUpFolder(work, folder);
  // Verification is given neither the local file system nor the restore list, unlike the restore
  // above.
  verifyFolder(folder, engine.m_pFeedback, engine.m_pStorageFileSystem, engine.m_option, engine.transOperExecutor(),
               engine.calculator(), status);
  if (status.isFailure()) return;
  handBack(folder, 3, work);
}
