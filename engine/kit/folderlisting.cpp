/*
 * Collects a folder's entries batch by batch between one open and one close of its handle.
 */
#include "engine/kit/folderlisting.h"

void listWholeFolder(CBaseFileSystem& fileSystem, const TString& folder, list<SNameNode>& entries,
                     EErrorCode& status) {
  int32_t handle = -1;
  fileSystem.openFolder(folder, handle, status);
  if (status.isFailure()) return;
  // Only the finished flag or a failure ends the loop, so an empty batch does not stop the listing
  // early.
  for (bool finished = false; !finished && status.isSuccess();) {
    list<SNameNode> batch;
    fileSystem.listFolderStat(handle, folder, 1000, batch, finished, status);
    for (const SNameNode& entry : batch) entries.addTail(entry);
  }
  // A code of its own, so that closing cannot replace the listing's result in status.
  EErrorCode closing;
  fileSystem.closeFolder(handle, closing);
}
