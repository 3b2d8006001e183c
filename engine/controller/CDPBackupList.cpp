/*
 * Supplies the list-specific steps of a job list file: locking, releasing and clearing act on the
 * computers' entries, and saving goes through savePrivateSettings.
 */
#include "engine/controller/CDPBackupList.h"

#include "engine/jobs/privatesettings.h"
#include "foundation/COperationFeedback.h"

CDPBackupList::CDPBackupList() : TJobListFile<CDPBackupList>(TString(), nullptr, &g_defaultFeedback, &g_calculate) {}

void CDPBackupList::lockSchedules() {
  for (CExternalComputer& computer : m_externalComputers) computer.m_backupList.lockSchedules();
}

// Walks the list as it stands now: an entry added since lockSchedules would be released without
// having been locked.
void CDPBackupList::releaseSchedules() {
  for (CExternalComputer& computer : m_externalComputers) computer.m_backupList.releaseSchedules();
}

void CDPBackupList::clearLists() { m_externalComputers.removeAll(); }

void CDPBackupList::save(EErrorCode& status) {
  savePrivateSettings(*this, m_location, m_fileSystem, m_calculate, m_feedback, status);
}
