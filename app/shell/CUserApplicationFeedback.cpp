/*
 * Carries requests from job threads to the application on the main thread, and walks the job lists
 * to query, stop or join their runs. Notifications are posted without waiting, while password and
 * settings requests block the calling thread until the main thread has dealt with them. Each
 * posted closure checks on arrival that hand-backs are still accepted and that an application is
 * set, so a late one does nothing.
 */
#include "app/shell/CUserApplicationFeedback.h"

#include <memory>
#include <string>

#include "app/services/sessionservices.h"
#include "app/shell/IAppHandBacks.h"
#include "app/shell/mainthreadhandoff.h"
#include "foundation/tracelog.h"

void CUserApplicationFeedback::runEnding() { m_runEnds.runEnding(); }

void CUserApplicationFeedback::runNext() {
  CGuiCommand* command = m_pCommand;
  if (command) {
    // The closure captures the command pointer and not this object, because it may run after the
    // run has been counted as ended.
    handToMainThread(
        [command]() {
          if (handBacksAccepted() && command->app) command->app->runNext();
        },
        false);
  }
  // Last: once counted, the application may go away.
  m_runEnds.runEnded();
}

void CUserApplicationFeedback::setRunningBackup(CBackupOutward* job) {
  CTyLockGuard guard(m_lock);
  m_pRunning = job;
}

CBackupOutward* CUserApplicationFeedback::runningBackup() {
  CTyLockGuard guard(m_lock);
  return m_pRunning;
}

void CUserApplicationFeedback::addLog(const TString& logPath, const EErrorCode& status) {
  CSubmitReport* report = m_pSubmitReport;
  if (!report || status.isStopped()) return;
  report->addLog(logPath);
}

bool CUserApplicationFeedback::requestStoragePassword(const TString& storage, TString& password) {
  CGuiCommand* command = m_pCommand;
  if (!command) return false;
  // Shared with the closure, so the request lives as long as either side still holds it.
  auto request = std::make_shared<PasswordRequest>();
  request->m_backupStorage = storage;
  const bool ran = handToMainThread(
      [command, request]() {
        if (handBacksAccepted() && command->app) command->app->requestPassword(*request);
      },
      true);
  // The closure can run without reaching the application, so a completed hand-off alone does not
  // mean there is an answer.
  if (!ran || !request->m_ok) return false;
  password = request->m_password;
  return true;
}

// The leading :: picks the free function; the plain name would find this member instead.
void CUserApplicationFeedback::storeKeychainPassword(const TString& name, const TString& password) {
  if (::storeKeychainPassword(name, password) != 0) logMessage(kTraceFailure, "cannot store a password in the keychain");
}

bool CUserApplicationFeedback::keychainPassword(const TString& name, TString& password) {
  return findKeychainPassword(name, password);
}

bool CUserApplicationFeedback::isAnyBackupRunning() {
  if (!m_pBackupList) return false;
  for (CExternalComputer& computer : m_pBackupList->m_externalComputers) {
    for (CBackupOutward& job : computer.m_backupList.m_jobs) {
      // Read once, so both comparisons judge the same state even if the job moves on meanwhile.
      const int32_t state = job.m_workState;
      if (state == work_working || state == work_restart) return true;
    }
  }
  return false;
}

// The exchange sets the guard and reads its old value in one step, so of two threads arriving
// together only one goes on to stop the jobs.
bool CUserApplicationFeedback::stopAll() {
  // Clearing a list's work calls back here; that call, and any made meanwhile, returns at once.
  if (m_bstoppingAll.exchange(true)) return true;
  stopAllJobs();
  m_bstoppingAll = false;
  return true;
}

void CUserApplicationFeedback::stopAllJobs() {
  if (!m_pBackupList) return;
  CBackupList* local = m_pBackupList->localList();  // shows "cannot load backup list" itself
  if (!local) return;
  // Clears one list and answers whether to continue: after a failure the lists behind it are left
  // uncleared.
  auto clear = [this](CBackupList& list) {
    EErrorCode status;
    list.clearScheduledWork(status);
    if (status.isFailure()) {
      m_pBackupList->m_pUiPort->showErrorAndExit(
          TString("cannot stop backup"),
          TString("cannot stop backup, error: %s (%i)", status.m_message.c_str(), static_cast<int>(status.m_level)));
      return false;
    }
    return true;
  };
  if (!clear(*local)) return;
  for (CExternalComputer& computer : m_pBackupList->m_externalComputers) {
    if (!clear(computer.m_backupList)) return;
  }
}

void CUserApplicationFeedback::updateRunningBackup(CBackup* engine, CBackupOutward* job) {
  CGuiCommand* command = m_pCommand;
  if (!command) return;
  auto param = std::make_shared<UpdateRunningBackupParam>();
  param->m_pruningBackup = engine;
  param->m_pbackup = job;
  // Waits because the request carries the engine and the job as bare pointers; the calling run is
  // held here while the application uses them.
  handToMainThread(
      [command, param]() {
        if (handBacksAccepted() && command->app) command->app->updateRunningBackup(*param);
      },
      true);
}

// Unlike stopAllJobs, this skips a local list that cannot be had and still joins the runs of the
// other computers.
void CUserApplicationFeedback::joinEndedRuns() {
  if (!m_pBackupList) return;
  if (CBackupList* local = m_pBackupList->localList()) CRunEndCounter::joinEndedRuns(*local);
  for (CExternalComputer& computer : m_pBackupList->m_externalComputers)
    CRunEndCounter::joinEndedRuns(computer.m_backupList);
}
