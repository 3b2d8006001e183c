/*
 * Walks the tree of folder sizes and the tree of changed items by plain recursion, appending one
 * name to the path per level. Results go into the nodes themselves, a counter, a second size
 * collection or the feedback. The four walks that take a status stop at the first failure a
 * subfolder returns and otherwise clear it, so callers must look at an earlier failure before
 * starting one.
 */
#include "engine/runs/changewalks.h"

#include "engine/kit/CMatchList.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/tracelog.h"

namespace {

TString subPath(const TString& path, const TString& name) {
  TString result = path;
  result.append("/");
  result.append(name);
  return result;
}

}  // namespace

void lockSizesTree(SSizesFolder& folder, bool lock) {
  if (lock)
    folder.m_lock.lock();
  else
    folder.m_lock.unlock();
  for (auto& sub : folder.m_sizeFolders) lockSizesTree(sub.m_value, lock);
}

void sumFolderSizes(const TString& path, SSizesFolder& folder, SSizesFolder* parent, EErrorCode& status) {
  for (auto& sub : folder.m_sizeFolders) {
    sumFolderSizes(subPath(path, sub.m_key), sub.m_value, &folder, status);
    if (status.isFailure()) return;
  }
  // The loop above has completed this folder's total, so it can be passed up: 500 bytes in the
  // parent and 1000 in a childless subfolder give 500 + 1000 + 128 = 1628. A second pass over the
  // same tree would add everything again.
  if (parent) parent->m_size += folder.m_size + 128;
  status.clear();
}

void storeSmallFolderSizes(const TString& path, SSizesFolder& folder, EErrorCode& status, int64_t limit,
                           CFolderSizes& sizes) {
  if (folder.m_size < limit) {
    sizes.m_lock.lock();
    SSizesFolder* record = sizes.folderWithPath(path);
    // Taken before the collection's lock is released, so the record stays protected between being
    // found and being written.
    record->m_lock.lock();
    sizes.m_lock.unlock();
    record->m_size = folder.m_size;
    record->m_lock.unlock();
    status.clear();
    return;
  }
  for (auto& sub : folder.m_sizeFolders) {
    storeSmallFolderSizes(subPath(path, sub.m_key), sub.m_value, status, limit, sizes);
    if (status.isFailure()) return;
  }
  status.clear();
}

void countUnchangedFolders(const TString& path, SChangesFolder& folder, EErrorCode& status, int64_t& counter) {
  for (auto& sub : folder.m_folders) {
    if (folder.m_nodes.contains(sub.m_key.c_str())) continue;
    ++counter;
    logMessage(kTraceInner, "estimate not changed: %s/%s", path.c_str(), sub.m_key.c_str());
  }
  // Folders left out of the count above are still entered, because folders below them may count.
  for (auto& sub : folder.m_folders) {
    countUnchangedFolders(subPath(path, sub.m_key), sub.m_value, status, counter);
    if (status.isFailure()) return;
  }
  status.clear();
}

void reportUncoveredChanges(const TString& path, SChangesFolder& folder, EErrorCode& status,
                            COperationFeedback* feedback, const CMatchTree& tree) {
  {
    CTyLockGuard guard(folder.m_lock);  // the records' flags change under it
    for (auto& item : folder.m_nodes) {
      TString full = subPath(path, item.m_key);
      TString rule;
      int64_t value;
      if (tree.findMatch(full, rule, value) == -1 && feedback)
        feedback->messagef(kLevelDetail, "%s, recursively=%s", full.c_str(),
                           item.m_value.m_recursively ? "true" : "false");
    }
  }
  // The guard's block has ended, so this folder's lock is not held while the subfolders take
  // theirs.
  for (auto& sub : folder.m_folders) {
    reportUncoveredChanges(subPath(path, sub.m_key), sub.m_value, status, feedback, tree);
    if (status.isFailure()) return;
  }
  status.clear();
}
