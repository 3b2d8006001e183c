/*
 * Finds free job names, renames jobs together with their continue files, and reports or updates
 * what belongs to a storage URL. Names and URLs are compared byte for byte, so a difference in
 * case makes another name. A rename does all its checks and file moves before it touches the job's
 * name.
 */
#include "engine/jobs/CBackupList.h"

#include "engine/records/SContinue.h"
#include "foundation/storageurl.h"

namespace {

bool hasJobNamed(const list<CBackupOutward>& jobs, const TString& name) {
  for (const CBackupOutward& job : jobs)
    if (job.m_name.equalBytes(name)) return true;
  return false;
}

CBackupOutward* jobNamed(list<CBackupOutward>& jobs, const TString& name) {
  for (CBackupOutward& job : jobs)
    if (job.m_name.equalBytes(name)) return &job;
  return nullptr;
}

}  // namespace

TString CBackupList::uniqueJobName(bool backupJob, const TString& templateName) {
  // Ends because the list is finite and each round tries another number. With the template "Docs"
  // and jobs "Docs" and "Docs 1", the third round (i = 3) gives "Docs 2".
  for (int32_t i = 1;; ++i) {
    TString candidate;
    if (templateName.isEmpty())
      candidate = TString(backupJob ? "Backup %i" : "Restore %i", i);
    else if (i == 1)
      candidate = templateName;
    else
      candidate = TString("%s %i", templateName.c_str(), i - 1);
    if (!hasJobNamed(m_jobs, candidate)) return candidate;
  }
}

void CBackupList::renameBackup(const TString& oldName, const TString& newName, bool moveContinueFiles,
                               EErrorCode& status) {
  CBackupOutward* job = jobNamed(m_jobs, oldName);
  if (!job) {
    status.setFailuref("cannot rename backup. Backup named %s does not exist.", oldName.c_str());
    return;
  }
  // Must come before the check for a taken name, where the job would find itself and be refused.
  if (oldName.equalBytes(newName)) {
    status.clear();
    return;
  }
  if (hasJobNamed(m_jobs, newName)) {
    status.setFailuref("cannot rename backup \"%s\". A backup named \"%s\" already exists.", oldName.c_str(),
                       newName.c_str());
    return;
  }
  if (moveContinueFiles) {
    CBaseFileSystem* local = &job->m_localFileSystem;
    // One continue file per operation number, its path derived from the job's name; an operation
    // without a file is skipped.
    for (int32_t operation = 0; operation <= 3; ++operation) {
      TString oldPath = continueFilePath(operation, oldName);
      if (!normalizeStoragePath(oldPath)) {
        status.setFailuref("cannot rename continue files %s", oldPath.c_str());
        return;
      }
      SNode node;
      bool exists = false;
      local->statNodeForced(oldPath, node, exists, false, status);
      if (status.isFailure()) return;
      if (!exists) continue;
      TString newPath = continueFilePath(operation, newName);
      if (!normalizeStoragePath(newPath)) {
        status.setFailuref("cannot rename continue files %s", newPath.c_str());
        return;
      }
      // No job of the list has the new name at this point, so a continue file found under it is a
      // leftover and gives way to the moved one.
      local->deleteFile(newPath, false, status);
      if (status.isFailure()) return;
      local->renameNode(oldPath, newPath, status);
      if (status.isFailure()) return;
    }
  }
  // The job's engine carries its own copy of the name, so both change together.
  job->m_name = newName;
  job->m_engine.m_name = newName;
  status.clear();
}

bool CBackupList::backupNamesWithStorage(const TString& url, TString& names) {
  names = TString();
  int32_t found = 0;
  for (const CBackupOutward& job : m_jobs) {
    if (!job.m_storageUrl.equalBytes(url)) continue;
    // Reached only by a fifth match, so five jobs A to E give "A, B, C, D...", without a comma
    // before the dots.
    if (found == 4) {
      names += "...";
      break;
    }
    if (found > 0) names += ", ";
    names += job.m_name;
    ++found;
  }
  return found > 0;
}

// Sets the password in every entry that matches both URL and user; entries for the same URL with
// another user keep theirs. Only the list in memory changes, and saving is left to the caller.
void updateStorageAccessParam(CBackupStorages& storages, const TString& url, const TString& user,
                              const TString& password) {
  for (CBackupStorage& storage : storages.m_storages)
    if (storage.m_url.equalBytes(url) && storage.m_user.equalBytes(user)) storage.m_password = password;
}
