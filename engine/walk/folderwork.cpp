/*
 * Runs one folder pass per call on a folder record that lives only for that call, so whatever the
 * caller needs is copied into the work record before the function returns. Backup hands back its
 * statistics even after a failed pass; restore, deletion and verification do so only when the pass
 * has not failed.
 */
#include "engine/walk/folderwork.h"

#include "engine/passes/copyfolder.h"
#include "engine/passes/folderdeletion.h"
#include "engine/passes/folderrestore.h"
#include "engine/passes/folderverify.h"
#include "engine/records/CFolderNode.h"
#include "engine/walk/CBackupWorkers.h"

namespace {

void setUpFolder(const SFolderWork& work, CFolderNode& folder) {
  folder.m_depth = work.m_depth;
  folder.m_sourcePath = work.m_sourcePath;
  folder.m_destinationPath = work.m_destinationPath;
  folder.m_restorePath = work.m_restorePath;
  folder.m_nodeFileName = work.m_nodeFileName;
  // The work record carries the existence state as a plain number; the cast does no range check.
  folder.m_folderExistence = static_cast<EFolderExistence>(work.m_mark);
}

// The pass's statistics of its stage (1 backup and restore, 2 deletion, 3 verification).
void handBackStatistics(CFolderNode& folder, int32_t stage, SFolderWork& work) {
  CTransactionStat& stat = folder.m_transactionStat;
  // The guard holds the lock until the function returns, so the five figures are taken together.
  CTyLockGuard guard(stat.m_lock);
  work.m_stage = stage;
  const CTransactionStatItem& items = stat.m_items;
  switch (stage) {
    case 1:
      work.m_bytes = stat.m_stage1Bytes;
      work.m_volume = stat.m_stage1Volume;
      work.m_files = items.m_stage1Files;
      work.m_folders = items.m_stage1Folders;
      work.m_nodeFiles = items.m_stage1NodeFiles;
      break;
    case 2:
      work.m_bytes = stat.m_stage2Bytes;
      work.m_volume = stat.m_stage2Volume;
      work.m_files = items.m_stage2Files;
      work.m_folders = items.m_stage2Folders;
      work.m_nodeFiles = items.m_stage2NodeFiles;
      break;
    default:
      work.m_bytes = stat.m_stage3Bytes;
      work.m_volume = stat.m_stage3Volume;
      work.m_files = items.m_stage3Files;
      work.m_folders = items.m_stage3Folders;
      work.m_nodeFiles = items.m_stage3NodeFiles;
      break;
  }
}

void handBack(CFolderNode& folder, int32_t stage, SFolderWork& work) {
  // Needed where the pass collects subfolders in the folder record; copyFolder is given
  // work.m_nextItem directly, so backup skips this step.
  work.m_nextItem.merge(folder.m_nextItem);
  handBackStatistics(folder, stage, work);
}

}  // namespace

void backupFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status) {
  if (!run.m_storage) {
    status.setFailure("cannot copy folder, no storage file system");
    return;
  }
  CFolderNode folder;
  setUpFolder(work, folder);
  // setUpFolder copied the work's restore path; a backup runs with an empty one.
  folder.m_restorePath = TString();
  copyFolder(run, folder, work.m_nextItem, status);
  work.m_bcommitted = folder.m_btransacted;
  handBackStatistics(folder, 1, work);
}

void restoreFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status) {
  CFolderNode folder;
  setUpFolder(work, folder);
  restoreFolder(run, folder, work.m_carry, status);
  if (status.isFailure()) return;
  handBack(folder, 1, work);
}

void deleteFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status) {
  // The work record is reset first, so a deletion that fails returns no subfolders and stage 0;
  // only handBack sets stage 2.
  work.m_nextItem.clear();
  work.m_nextItem.m_locationPrefix = TString();
  work.m_stage = 0;
  CFolderNode folder;
  folder.setupFolders(work.m_depth, {work.m_sourcePath, work.m_destinationPath, work.m_restorePath}, work.m_mark,
                      work.m_nodeFileName, nullptr, status);
  if (status.isFailure()) return;
  folder.m_transactionStat.setStage(0);
  // With the limit of 50, depth 49 is still processed and depth 50 fails before anything is
  // deleted.
  if (work.m_depth >= CBackupWorkers::kMaxDeletionDepth) {
    status.setFailuref("We are too deep in the subfolders: %i level (it may be infinite loop in the file system)",
                       work.m_depth);
    return;
  }
  bool committed = false;
  deleteGenerationsOfFolder(run, folder, committed, status);
  if (status.isFailure()) return;
  // Only raised here, so a true already in the work record survives a pass that committed nothing.
  if (committed) work.m_bcommitted = true;
  handBack(folder, 2, work);
  // Reduces a status below failure level that the pass may have left to plain success.
  status.clear();
}

void verifyFolderWork(const SRunContext& run, SFolderWork& work, EErrorCode& status) {
  CFolderNode folder;
  setUpFolder(work, folder);
  verifyFolder(run, folder, status);
  if (status.isFailure()) return;
  handBack(folder, 3, work);
}
