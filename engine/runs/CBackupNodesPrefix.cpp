// The folders of flat node files: each run that writes node files keeps them in ".computer/prefix_<n>".
#include "engine/runs/CBackup.h"
#include "engine/format/storageformat.h"
#include "engine/records/CBackupDestination.h"
#include "filesystem/CAutoFileHandle.h"
#include "foundation/COperationFeedback.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

namespace {

TString prefixFolder(const CBackupOption& options, int64_t prefix) {
  return appendPath(computerFolderPath(options.m_storageLocation), prefixFolderName(prefix));
}

// Whether the folder holds nothing (a missing folder counts as empty).
void isFolderEmpty(CBaseFileSystem* storage, const TString& path, bool& empty, EErrorCode& status) {
  empty = true;
  bool exists = false;
  storage->isNodeExist(path, exists, status);
  if (status.isFailure() || !exists) return;
  int32_t handle = -1;
  storage->openFolder(path, handle, status);
  if (status.isFailure()) return;
  list<TString> names;
  bool finished = false;
  storage->listFolder(handle, 1, names, finished, status);
  EErrorCode closing;
  storage->closeFolder(handle, closing);
  if (status.isFailure()) return;
  empty = names.isEmpty();
  status = closing;
}

}  // namespace

void CBackup::openNodesPrefix(CBackupDestination& description, bool& used, EErrorCode& status) {
  used = false;
  m_bnodesPrefixOpen = false;
  if (description.m_nodesMode == nodesmode_perfolder) {
    status.clear();
    return;
  }
  used = true;
  m_option.m_copyOption.m_nodeFileNumber = 0;
  m_option.m_copyOption.m_nodePrefix = description.m_nextPrefix;
  description.m_nextPrefix += 1;
  m_bnodesPrefixOpen = true;
  if (!m_option.m_bestimate) {
    bool existed = false;
    m_pStorageFileSystem->createFolder(prefixFolder(m_option, m_option.m_copyOption.m_nodePrefix), existed, status);
    if (status.isFailure()) return;
  }
  status.clear();
}

void CBackup::closeNodesPrefix(CBackupDestination& description, bool& removed, EErrorCode& status) {
  removed = false;
  // Only this run's own prefix, and only while it is the newest: a prefix another run opened after it,
  // or one an earlier run left in the options, keeps its folder and the counter.
  const int64_t prefix = m_option.m_copyOption.m_nodePrefix;
  if (!m_bnodesPrefixOpen || m_option.m_copyOption.m_nodeFileNumber != 0 || description.m_nextPrefix != prefix + 1) {
    status.clear();
    return;
  }
  m_bnodesPrefixOpen = false;
  removed = true;
  if (m_option.m_bestimate) {
    status.clear();
    return;
  }
  if (description.m_nextPrefix - 1 == 0) {
    description.m_nextPrefix = 0;
    COperationFeedback* feedback = m_pFeedback ? m_pFeedback : &g_defaultFeedback;
    feedback->messagef(kLevelFineDetail, "Never delete nodes with prefix 0");
    status.clear();
    return;
  }
  const TString folder = prefixFolder(m_option, prefix);
  bool empty = false;
  isFolderEmpty(m_pStorageFileSystem, folder, empty, status);
  if (status.isFailure()) return;
  if (!empty) {
    // Node files arrived that the count did not see: the folder and the counter stay.
    removed = false;
    status.clear();
    return;
  }
  description.m_nextPrefix -= 1;
  m_pStorageFileSystem->deleteNode(folder, false, status);
  if (status.isFailure()) return;
  status.clear();
}
