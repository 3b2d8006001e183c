/*
 * Adds and renames jobs, and connects a storage either to this computer's list or to an external
 * computer's. A new job gets its name from uniqueJobName, then its feedbacks, and is then selected
 * and saved. Jobs are passed between these steps as pointers, and the row is worked out again with
 * indexOfBackup when one is needed, because a row number depends on all the lists and jobs before
 * it.
 */
#include "engine/controller/CDPBackupList.h"

#include "engine/controller/storagekinds.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/tracelog.h"

namespace {

// Only the inner feedback is written under the lock; the application feedback is set outside it,
// so call this before a run of the job can start.
void giveFeedbacks(CBackupOutward& job, CApplicationFeedback* application, COperationFeedback* tray) {
  job.m_pApplicationFeedback = application;
  CTyLockGuard guard(job.m_runFeedback.m_lock);
  job.m_runFeedback.m_feedback = tray;
}

}  // namespace

void CDPBackupList::addBackup(int32_t row) { addBackup(row, TString(), nullptr); }

void CDPBackupList::addBackup(int32_t row, const TString& templateName,
                              const std::function<void(CBackupOutward&)>& fill) {
  // The row walk converts the row to unsigned, so -1 would become 4294967295, run past the end and
  // end the application with an error.
  if (row == -1) return;
  CBackupList* local = localList();
  if (!local) return;
  CBackupList* list = backupListAtIndex(row);
  if (!list) return;
  const TString name = list->uniqueJobName(isLocalBackupList(list), templateName);
  m_submitReport.addUserAction("addbackup %s", name.c_str());
  logMessage(kTraceStep, "user action addbackup %s", name.c_str());
  EErrorCode status;
  list->addBackup(name, status);
  // A failure is shown but does not decide the outcome; the lookup by name below does.
  if (status.isFailure()) m_pUiPort->showMessage(TString("cannot add backup"), status.m_message);
  CBackupOutward* job = list->backupWithName(name, status);
  if (!job) {
    m_pUiPort->showErrorAndExit(TString("cannot find backup"),
                                TString("cannot find backup: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    return;
  }
  // The callback runs before selection and saving, so the values it sets are the ones shown and
  // stored.
  if (fill) fill(*job);
  // This has to precede selectBackup, which gives the selected job the window's feedback;
  // afterwards it would send that job's messages to the tray.
  giveFeedbacks(*job, m_applicationFeedback, m_pTrayFeedback);
  selectBackup(indexOfBackup(job), -1);
  saveBackupLists();
}

void CDPBackupList::nameBackupWithTemplate(int32_t row, const TString& templateName) {
  if (row == -1 || templateName.isEmpty()) return;
  CBackupList* list = backupListAtIndex(row);
  CBackupOutward* job = backupAtIndex(row);
  if (!list || !job) return;
  if (!localList()) return;
  const TString name = list->uniqueJobName(isLocalBackupList(list), templateName);
  EErrorCode status;
  list->renameBackup(job->m_name, name, false, status);
  // After a failed rename the layout is still refreshed and the lists are still saved.
  if (status.isFailure()) m_pUiPort->showMessage(TString("cannot rename backup"), status.m_message);
  m_submitReport.addUserAction("nameBackupWithTemplate %s -> %s", job->m_name.c_str(), templateName.c_str());
  logMessage(kTraceStep, "user action nameBackupWithTemplate %s -> %s", job->m_name.c_str(), templateName.c_str());
  m_pWindow->updateLayout();
  saveBackupLists();
}

// With toThisComputer set, only a storage entry is added to the local list and no job is created.
// Otherwise a provisional computer entry with a "Restore" job is built first, and it is either
// kept or dropped in favour of a known computer with the same identifier. On false, error holds
// the text for the caller.
bool CDPBackupList::addExternalBackup(const TString& url, const TString& user, const TString& password,
                                      bool toThisComputer, const TString& computerName,
                                      const TString& computerIdentifier, TString& error) {
  auto fail = [&error](const char* format, const EErrorCode& status) {
    error = TString(format, status.m_message.c_str(), static_cast<int>(status.m_level));
    return false;
  };
  if (toThisComputer) {
    EErrorCode status;
    CBackupList* local = m_pLocalList ? m_pLocalList : CBackupList::instance(status);
    if (status.isFailure()) {
      error = status.m_message;
      return false;
    }
    // Here the URL alone makes a duplicate; user and password are not compared.
    for (const CBackupStorage& storage : local->m_storages.m_storages) {
      if (storage.m_url.equalBytes(url)) {
        error = TString("Storage %s has already been added", url.c_str());
        return false;
      }
    }
    CBackupStorage& entry = local->m_storages.m_storages.addTail()->m_element;
    entry.setUrl(url);
    entry.m_user = user;
    entry.m_password = password;
    local->save(status);
    if (status.isFailure()) {
      error = status.m_message;
      return false;
    }
    return true;
  }

  // A failure before the new computer entry is complete takes the entry back.
  CExternalComputer& added = m_externalComputers.addTail()->m_element;
  // The entry is found by address because removeAt needs its list node. After this call neither
  // added nor a job inside it may be used.
  auto dropAdded = [this, &added]() {
    for (auto* node = m_externalComputers.head(); node; node = node->m_pNext) {
      if (&node->m_element == &added) {
        m_externalComputers.removeAt(node);
        return;
      }
    }
  };
  EErrorCode status;
  // Called for its status only: the list must be loadable before anything is added to the new
  // entry.
  if (!m_pLocalList) CBackupList::instance(status);
  if (status.isFailure()) {
    dropAdded();
    return fail("cannot load backup list, error: %s (%i)", status);
  }
  added.m_backupList.addBackup(TString("Restore"), status);
  if (status.isFailure()) {
    dropAdded();
    return fail("cannot add backup, error: %s (%i)", status);
  }
  CBackupOutward* job = added.m_backupList.backupWithName(TString("Restore"), status);
  if (!job) {
    dropAdded();
    return fail("cannot find backup, error: %s (%i)", status);
  }
  CComputer* computer = CComputer::instance(CLocalFileSystem::instance(), &g_calculate, &g_defaultFeedback, status);
  if (!computer || status.isFailure()) {
    dropAdded();
    return fail("cannot get CComputer::instance, error: %s (%i)", status);
  }
  // An identifier equal to this computer's own is refused, so it never appears among the external
  // ones.
  if (computer->m_identifier.equalBytes(computerIdentifier)) {
    dropAdded();
    error = TString("Cannot connect to backup %s as an external backup", url.c_str());
    return false;
  }

  CExternalComputer* known = nullptr;
  for (CExternalComputer& entry : m_externalComputers)
    if (&entry != &added && entry.m_computerIdentifier.equalBytes(computerIdentifier)) known = &entry;
  auto prepare = [&](CBackupStorage& storage) {
    storage.setUrl(url);
    storage.m_user = user;
    storage.m_password = password;
    storage.m_retention = CBackupStorage().m_retention;  // a new entry's 24, 6, 30, 0, 0
  };
  CBackupList* owner = nullptr;
  if (known) {
    // An entry counts as the same only if URL, user and password all match; a changed password
    // therefore adds a second entry for that URL.
    bool same = false;
    for (const CBackupStorage& storage : known->m_backupList.m_storages.m_storages)
      same = same || (storage.m_url.equalBytes(url) && storage.m_user.equalBytes(user) &&
                      storage.m_password.equalBytes(password));
    if (!same) prepare(known->m_backupList.m_storages.m_storages.addTail()->m_element);
    // This also destroys the job found above, so job is set again from the known computer's list
    // before its next use.
    dropAdded();
    owner = &known->m_backupList;
    const TString name = owner->uniqueJobName(false, TString());
    owner->addBackup(name, status);
    if (status.isFailure()) return fail("cannot add backup, error: %s (%i)", status);
    job = owner->backupWithName(name, status);
    if (!job) return fail("cannot find backup, error: %s (%i)", status);
  } else {
    TString title = computerName;
    // With "Office" and "Office 1" taken, the title goes from "Office" to "Office 1" to "Office
    // 2". The suffix is added to computerName, not to the last title, so numbers do not pile up.
    for (int32_t counter = 1;; ++counter) {
      bool taken = title.equalBytes(m_localComputerName);
      for (const CExternalComputer& entry : m_externalComputers)
        taken = taken || (&entry != &added && entry.m_computerName.equalBytes(title));
      if (!taken) break;
      title = TString("%s %i", computerName.c_str(), counter);
    }
    added.m_computerName = title;
    added.m_computerIdentifier = computerIdentifier;
    prepare(added.m_backupList.m_storages.m_storages.addTail()->m_element);
    owner = &added.m_backupList;
  }
  job->m_storageUrl = url;
  giveFeedbacks(*job, m_applicationFeedback, m_pTrayFeedback);
  owner->m_pApplicationFeedback = m_applicationFeedback;
  // The job gets its final name here, before it is selected, because selectBackup keeps the name
  // for the tree and its expand state. An empty display name leaves the provisional name.
  nameBackupWithTemplate(indexOfBackup(job), storageDisplayName(url));
  selectBackup(indexOfBackup(job), -1);
  m_pWindow->updateLayout();
  saveBackupLists();
  return true;
}
