// The storage check of CBackup: what a storage holds before it is chosen.
#include "engine/runs/CBackup.h"
#include "engine/format/storageformat.h"
#include "engine/runs/runpreparation.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/format/encryptionticket.h"
#include "foundation/COperationFeedback.h"
#include "foundation/CStorageLocation.h"
#include "foundation/messagelevels.h"
#include "foundation/pathutil.h"

void CBackup::checkStorage(bool& exists, bool& encrypted, bool& fromThisComputer, TString& computerName,
                           int64_t& size, EErrorCode& status) {
  status.clear();
  CReentrantScope scope(m_guard, status);
  if (!scope.owns()) return;
  COperationFeedback* feedback = m_pFeedback ? m_pFeedback : &g_defaultFeedback;
  feedback->messagef(kLevelAlways, "check if %s storage exists", redactUrl(m_option.m_storageLocation).c_str());
  exists = false;
  encrypted = false;
  fromThisComputer = true;
  computerName = TString();
  size = 0;

  // A location that does not parse gets a file system that keeps nothing and finds nothing: its
  // "nothing there" would read as a storage that may be made here, about a folder never looked at.
  const CStorageLocation location = CStorageLocation::parse(m_option.m_storageLocation, status);
  if (status.isSuccess()) initHistoryFileSystem(false, status);
  if (status.isSuccess()) {
    CFileSystemGuard localGuard(&m_localFileSystem, &status);
    CFileSystemGuard storageGuard(m_pStorageFileSystem);
    do {
      feedback->messagef(kLevelAlways, "version: %s", kEngineVersion);
      CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), calculator(), m_pFeedback, status);
      if (!computer) break;
      const TString computerFolder = computerFolderPath(m_option.m_storageLocation);
      bool folderExists = false;
      m_pStorageFileSystem->isNodeExist(computerFolder, folderExists, status);
      if (status.isFailure()) break;
      if (!folderExists) {
        feedback->messagef(kLevelAlways, "storage does not exist");
        status.clear();
        break;
      }
      rollbackComputerTransaction(computerFolder, calculator(), m_pFeedback, status);
      if (status.isFailure()) break;
      CBackupDestination description(m_pStorageFileSystem, calculator(), m_pFeedback,
                                     descriptionPath(computerFolder));
      description.load(status);
      if (status.isFailure()) break;
      exists = !description.m_computerId.isEmpty();
      if (exists) {
        computerName = description.m_computerName;
        size = description.m_storageSize;
      }
      bool unencrypted = false;
      ticketProvesKey(description.m_encryptionTicket, TString(), unencrypted, status);
      if (status.isFailure()) break;
      // An empty ticket proves nothing, so a description never saved reads as encrypted.
      encrypted = !unencrypted;
      // Byte for byte: identifiers are raw random bytes and may hold zero bytes.
      fromThisComputer = description.m_computerId.equalBytes(computer->m_identifier);
      status.clear();
    } while (false);
  }
  if (status.isFailure()) feedback->messagef(status.isStopped() ? 1 : 0, "%s", status.m_message.c_str());
}
