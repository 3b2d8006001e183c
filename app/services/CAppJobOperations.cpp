/*
 * Passes a job's operations on: backup, deletion and restore go straight to the engine object
 * given, verification and information reading to engineJobOperations. Those calls hand their
 * status back unchanged.
 */
#include "app/services/CAppJobOperations.h"

#include "engine/backup/CBackupOutward.h"
#include "engine/backup/CBackupThreads.h"

void CAppJobOperations::backupFolder(CBackupThreads& engine, bool deleteFirst, EErrorCode& status) {
  if (deleteFirst) engine.deleteAndBackupFolder(status);
  else engine.backupFolder(status);
}

void CAppJobOperations::deleteBackup(CBackupThreads& engine, EErrorCode& status) { engine.deleteBackup(status); }

void CAppJobOperations::restoreFolder(CBackupThreads& engine, EErrorCode& status) { engine.restoreFolder(status); }

void CAppJobOperations::initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) {
  // No storage is touched here, so the status is simply left cleared; whether the generation
  // exists is not checked.
  engine.m_option.m_restoreOption.m_generation = generation;
  status.clear();
}

void CAppJobOperations::verifyBackup(CBackupOutward& job, EErrorCode& status) {
  engineJobOperations()->verifyBackup(job, status);
}

void CAppJobOperations::readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) {
  engineJobOperations()->readBackupInfo(job, information, status);
}

CAppJobOperations* CAppJobOperations::processOperations() {
  static CAppJobOperations* s_operations = new CAppJobOperations();
  return s_operations;
}
