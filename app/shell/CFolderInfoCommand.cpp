/*
 * Has a throwaway backup job examine a folder and turns the answer into a sentence and a yes or
 * no. On the worker, execute builds the job and its storage entry, runs checkStorage and leaves
 * the verdict in m_message and m_ok; ready later passes both to the owner view. A stop acts on
 * both halves: one flag is polled by the running check, the other keeps ready silent.
 */
#include "app/shell/CFolderInfoCommand.h"

#include "app/services/sessionservices.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/IOwnerView.h"
#include "engine/jobs/CBackupList.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"

// Reads an atomic flag without a lock, because the check asks on the worker while stop may come
// from another thread. The status is replaced first, so nothing of an earlier error mixes with the
// stop message.
bool CFolderInfoCommand::CStopFeedback::checkStop(EErrorCode& status) {
  if (!m_stop.load()) return false;
  status = EErrorCode();
  status.setFailure("tessaly stopped");
  status.m_level = 2;
  return true;
}

// The leading :: selects the free function; without it the method would call itself without end.
void CFolderInfoCommand::CCheckApplicationFeedback::storeKeychainPassword(const TString& name,
                                                                          const TString& password) {
  ::storeKeychainPassword(name, password);
}

CFolderInfoCommand::CFolderInfoCommand(CGuiCommand* command, const TString& url, const TString& user,
                                       const TString& password, bool thisComputer)
    : m_url(url), m_user(user), m_password(password), m_thisComputer(thisComputer), m_command(command) {}

void CFolderInfoCommand::execute(CGuiWorker& worker) {
  (void)worker;
  // Set first, so that each early return below leaves a negative verdict.
  m_ok = false;
  // Messages show the address without its login; the check itself uses the full m_url.
  const TString shownUrl = urlWithoutLogin(m_url);
  CBackupList list;
  EErrorCode status;
  const TString jobName("folderInfo");
  list.addBackup(jobName, status);
  if (status.isFailure()) {
    m_message = TString("Cannot backup to this folder, reason:  %s", status.m_message.c_str());
    return;
  }
  // The list lives only in this call, so no other thread sees its jobs.
  for (CBackupOutward& job : list.m_jobs) {
    // Both feedbacks are members of this command and outlive the local list. They are set before
    // checkStorage so that a stop can reach the check.
    job.m_pApplicationFeedback = &m_application;
    job.m_pFeedback = &m_feedback;
  }
  CBackupStorage& storage = list.m_storages.m_storages.addTail()->m_element;
  // A job's storage entry is found by comparing its m_url with the job's m_storageUrl byte for
  // byte, so both get the same string.
  storage.m_url = m_url;
  storage.m_user = m_user;
  storage.m_password = m_password;
  bool exists = false, encrypted = false, fromThisComputer = false;
  TString computerName;
  int64_t size = 0;
  if (CBackupOutward* job = list.backupWithName(jobName, status)) {
    job->m_option.m_storageLocation = m_url;
    job->m_option.m_storageUser = m_user;
    job->m_option.m_storagePassword = m_password;
    job->m_storageUrl = m_url;
    job->checkStorage(exists, encrypted, fromThisComputer, computerName, size, status);
  }
  // Tested before the flags: after a failure exists may still be false, which would read as a free
  // folder and be accepted for this computer.
  if (status.isFailure()) {
    m_message = TString("Cannot backup to folder %s, reason:  %s", shownUrl.c_str(), status.m_message.c_str());
    return;
  }
  if (!exists) {
    m_ok = m_thisComputer;
    m_message = m_thisComputer
                    ? TString("You may use folder %s as backup storage. Press \"Next\" to continue.", shownUrl.c_str())
                    : TString("Backup storage does not exist.");
  } else if (!fromThisComputer) {
    m_ok = !m_thisComputer;
    m_message = m_thisComputer ? TString("This backup is not from this computer. Backup created from \"%s\". Choose "
                                         "another folder for backup.",
                                         computerName.c_str())
                               : TString("Backup storage for computer \"%s\" avaliable. Size %s. Press \"Next\" to "
                                         "continue.",
                                         computerName.c_str(), sizeText(size).c_str());
  } else {
    m_ok = true;
    m_message = TString("Backup created from \"%s\" (this computer). Size %s. Press \"Next\" to continue.",
                        computerName.c_str(), sizeText(size).c_str());
  }
}

void CFolderInfoCommand::stop() {
  // Waits for a ready in progress, so no verdict arrives once stop has returned. The check does
  // not hold this lock, so stop does not wait for it.
  CTyLockGuard guard(m_lock);
  m_feedback.m_stop = true;
  m_stopped = true;
}

void CFolderInfoCommand::ready() {
  CTyLockGuard guard(m_lock);
  if (m_stopped.load()) return;
  if (m_command && m_command->owner) m_command->owner->folderInfo(m_message, m_ok);
}
