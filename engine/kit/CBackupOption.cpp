/*
 * Copies the option records of an operation and keeps the storage's text together with its parsed
 * form. Assigning the whole option assigns the copy option, which in turn assigns the transaction
 * maps, the one step that takes locks. The assignments are written out by hand because some
 * members must keep the target's values, so a new member is copied only once it is added here.
 */
#include "engine/kit/CBackupOption.h"

CCopyFolderTransactions& CCopyFolderTransactions::operator=(const CCopyFolderTransactions& other) {
  if (this == &other) return *this;
  // Copy out under the source's lock, then in under this one: never two of these locks at once.
  map<uint64_t, bool> committed, toCommit;
  {
    CTyLockGuard guard(const_cast<CTyCriticalSection&>(other.m_lock));
    committed = other.m_commitedCopyFolderTransactions;
    toCommit = other.m_toCommitCopyFolderTransactions;
  }
  CTyLockGuard guard(m_lock);
  m_commitedCopyFolderTransactions = committed;
  m_toCommitCopyFolderTransactions = toCommit;
  return *this;
}

// Takes no lock of its own, since the counter that the lock guards is not copied. A target whose
// prefix is 7 still has 7 afterwards, whatever the source holds.
CCopyOption& CCopyOption::operator=(const CCopyOption& other) {
  if (this == &other) return *this;
  m_bfullScanRequested = other.m_bfullScanRequested;
  m_bfullScan = other.m_bfullScan;
  m_generation = other.m_generation;
  m_transactionId = other.m_transactionId;
  m_namespaceMode = other.m_namespaceMode;
  m_bcopyLinks = other.m_bcopyLinks;
  m_bmoveFoldersToHistory = other.m_bmoveFoldersToHistory;
  m_bmoveFilesToHistory = other.m_bmoveFilesToHistory;
  m_bsmallFilesInZips = other.m_bsmallFilesInZips;
  m_bsmallFoldersInZips = other.m_bsmallFoldersInZips;
  m_bnoLinks = other.m_bnoLinks;
  m_bnoFolderHistory = other.m_bnoFolderHistory;
  m_bnoFileHistory = other.m_bnoFileHistory;
  m_smallFilesInZips = other.m_smallFilesInZips;
  m_smallFoldersInZips = other.m_smallFoldersInZips;
  m_copyFolderTransactions = other.m_copyFolderTransactions;
  return *this;
}

CBackupOption& CBackupOption::operator=(const CBackupOption& other) {
  if (this == &other) return *this;
  m_storageLocation = other.m_storageLocation;
  // Copied along with the text so that the copy can go on answering without parsing again.
  m_parsedStorage = other.m_parsedStorage;
  m_storageUser = other.m_storageUser;
  m_storagePassword = other.m_storagePassword;
  m_generations = other.m_generations;
  m_bestimate = other.m_bestimate;
  m_bsecondFlag = other.m_bsecondFlag;
  m_encryptionPassword = other.m_encryptionPassword;
  m_encryptionKey = other.m_encryptionKey;
  m_brandomNames = other.m_brandomNames;
  m_partSize = other.m_partSize;
  m_verifyMode = other.m_verifyMode;
  m_nodeFileRecovery = other.m_nodeFileRecovery;
  m_nodesMode = other.m_nodesMode;
  m_copyOption = other.m_copyOption;
  m_deleteOption = other.m_deleteOption;
  m_verifyOption = other.m_verifyOption;
  m_deleteAndCopyOption = other.m_deleteAndCopyOption;
  m_restoreOption = other.m_restoreOption;
  m_infoOptions = other.m_infoOptions;
  return *this;
}

CStorageLocation CBackupOption::storageLocation() const {
  // After a location for A is set, assigning text B makes the texts differ, so B is parsed on each
  // call and A stays kept. Assigning A's text again makes the kept value answer once more.
  if (m_parsedStorage.text().equalBytes(m_storageLocation)) return m_parsedStorage;
  return CStorageLocation(m_storageLocation);
}

void CBackupOption::setStorageLocation(const CStorageLocation& location) {
  // Text and value are set together, which makes the comparison in storageLocation succeed until
  // the text is changed.
  m_storageLocation = location.text();
  m_parsedStorage = location;
}
