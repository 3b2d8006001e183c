/*
 * Completes the storage description after it is read and numbers its deletion runs. The base
 * class's load reads the file, then load here settles the format version, generation times, next
 * generation and ticket, and tests the version limit last. The deletion-run methods keep the run's
 * state in the sign of one number and only change the member, so the caller has to save the
 * record.
 */
#include "engine/records/CBackupDestination.h"

#include "foundation/crypto.h"

CBackupDestination::CBackupDestination(CBaseFileSystem* fileSystem, CCalculate* calculate,
                                       COperationFeedback* feedback, const TString& location)
    : TSettingsFile<CBackupDestination>(location, fileSystem, feedback, calculate) {}

void CBackupDestination::deserialize(bool compressed, const TString& path, const SEncryptionParams& params,
                                     SSha256& sha, CBaseFileSystem* fileSystem, CCalculate* calculate,
                                     COperationFeedback* feedback, EErrorCode& status) {
  TString stream;
  deserializeSettingsStream({compressed, path, params, sha, fileSystem, calculate, feedback}, stream, status);
  // A stop is not retried. The second attempt has its own status, text and digest, so when it
  // fails too the caller still sees the first failure.
  if (status.isFailure() && !compressed && !status.isStopped()) {
    // Earlier writers put this record in the compressed frame; a file that is not a plain frame may be
    // one of those.
    EErrorCode second;
    TString other;
    SSha256 otherSha;
    deserializeSettingsStream({true, path, params, otherSha, fileSystem, calculate, feedback}, other, second);
    if (second.isFailure()) return;
    stream = other;
    status.clear();
  }
  if (status.isFailure()) return;
  // Emptied only after a frame was accepted, so a failed read leaves the old contents in place.
  m_generationList.removeAll();
  m_changeStates.removeAll();
  m_pendingDeletes.removeAll();
  m_generationTimes.removeAll();
  m_deletingGenerations.removeAll();
  m_storageInfo.m_version = 0;
  CFieldReader reader(stream);
  readFields(*this, reader);
  status.clear();
}

void CBackupDestination::load(EErrorCode& status) {
  m_storageInfo.m_version = 0;
  TSettingsFile<CBackupDestination>::load(status);
  if (status.isFailure()) return;
  if (!m_bloaded) m_storageInfo.m_version = kBackupStorageVersion;
  // With the list newest first, generations 7, 5, 4 are copied as the times and the next
  // generation becomes 8.
  if (m_generationTimes.isEmpty()) {
    m_generationTimes.copy(m_generationList);
    m_nextGeneration = m_generationList.isEmpty() ? 0 : m_generationList[0] + 1;
  }
  if (m_backupTicket.isEmpty()) {
    randomKeyText(m_backupTicket, status);
    if (status.isFailure()) {
      status.addPrefix("cannot load backup destination, ");
      return;
    }
    if (m_bloaded) {
      save(status);
      if (status.isFailure()) return;
    }
  }
  if (m_storageInfo.m_version > kBackupStorageVersion) {
    status.setFailuref(
        "This backup storage was created with newer Tessaly version. Backup storage version %i, Maximum "
        "supported backup storage version %i",
        m_storageInfo.m_version, kBackupStorageVersion);
    return;
  }
  status.clear();
}

int64_t CBackupDestination::beginDeleteRun() {
  // An unfinished 5 stays 5; a finished -5 gives 1 - (-5) = 6.
  if (m_deleteRun < 1) m_deleteRun = 1 - m_deleteRun;
  return m_deleteRun;
}

void CBackupDestination::finishDeleteRun() {
  if (m_deleteRun > 0) m_deleteRun = -m_deleteRun;
}
