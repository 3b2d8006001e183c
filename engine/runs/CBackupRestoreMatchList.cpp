#include "engine/runs/CBackup.h"
#include "engine/format/storageformat.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CHistoryFileSystem.h"
#include "engine/runs/runpreparation.h"
#include "foundation/pathutil.h"

void CBackup::initRestoreMatchList(CHistoryFileSystem& view, int64_t generation, EErrorCode& status) {
  view.init(nullptr, TString(), 0, TString(kNodeRecordName), -1, TString());
  const char* const prefix = "cannot initiate restore match list, ";
  if (!m_pStorageFileSystem) {
    status.setFailure("no storage file system");
    status.addPrefix(prefix);
    return;
  }
  const TString location = descriptionPath(computerFolderPath(m_option.m_storageLocation));
  // Around an unfinished transaction the committed description may lie in its rollback folder.
  TString readFrom = location;
  committedDescriptionPath(m_pStorageFileSystem, calculator(), m_pFeedback, computerFolderPath(m_option.m_storageLocation),
                           readFrom, status);
  CBackupDestination destination(m_pStorageFileSystem, calculator(), m_pFeedback, readFrom);
  if (status.isSuccess()) destination.load(status);
  if (status.isSuccess() && !destination.m_bloaded)
    status.setFailuref("cannot load backup storage, %s", redactUrl(location).c_str());
  else if (status.isSuccess() && destination.m_encryptionTicket.isEmpty())
    status.setFailure("cannot read backup.destination - m_encryptionTicket is empty");
  // The description's path names the storage in the keychain, as for every other run.
  if (status.isSuccess()) destination.checkPassword(location, m_option, m_pFeedback, m_pApplicationFeedback, status);
  if (status.isFailure()) {
    status.addPrefix(prefix);
    return;
  }
  // Every layout keeps the root's record under "nodes.nds": in the stored root's ".savednodes" for the
  // per-folder modes, directly in ".computer" for the flat ones.
  view.init(m_pStorageFileSystem, m_option.m_storageLocation, destination.operationNodesMode(), TString(kNodeRecordName),
            generation, m_option.m_encryptionKey);
  status.clear();
}
