#include "engine/jobs/CBackupList.h"

void CBackupList::startRestore(const TString& name, CUserAction* action, EErrorCode& status) {
  CBackupOutward* job = backupWithName(name, status);
  if (!job) return;
  clearScheduledWork(status);
  if (status.isFailure()) return;
  job->m_pPendingCompletion = action;
  job->m_scheduledWork = schedule_restore;
  {
    CTyLockGuard guard(job->m_schedule.m_lock);
    job->m_initiator = TString("User");
  }
  CMatchList& selection = job->m_restoreList;  // the list a restore works on
  selection.copy(job->m_restoreSelection);
  CMatchTree& include = selection.m_include;
  if (!include.m_matchAll && include.m_folder.m_items.isEmpty() && include.m_folder.m_folders.isEmpty()) {
    // Nothing chosen: the whole backup is restored, but for the items ticked off in the version (every
    // item of a version starts ticked, so unticking one gives an exclusion and no inclusion).
    CMatchTree tickedOff;
    tickedOff.copyRules(selection.m_exclude);
    selection.clear();
    selection.m_exclude.copyRules(tickedOff);
    bool excludedEverything = false;
    selection.m_exclude.removeItem(TString("/"), excludedEverything);
    if (!excludedEverything) {
      include.addPath(TString("/")).m_value = -1;
      include.m_devicesReady = false;
    }
  }
  startScheduledWork(status);
  if (status.isFailure()) return;
  status.clear();
}
