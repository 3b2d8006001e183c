/*
 * Builds the process's job list, loads it from its settings file and answers lookups on its jobs
 * and storages. The first call of instance() wires the list to the local file system, its path and
 * the dispatcher, then loadOrStart() runs until one load has succeeded. Load and save both refuse
 * a path that holds something other than a file. The remaining methods walk m_jobs in order,
 * taking a job's schedule lock where its pending work changes, and leave the starting of work to
 * the dispatcher.
 */
#include "engine/jobs/CBackupList.h"

#include "engine/jobs/CWorkDispatcher.h"
#include "engine/jobs/privatesettings.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/storageurl.h"
#include "foundation/tracelog.h"

namespace {

// A list file that is a folder, a link or anything but a file is the user's to sort out: it is neither
// read through nor replaced.
void refuseOddListFile(CBaseFileSystem* fileSystem, const TString& location, EErrorCode& status) {
  // Works on a copy, so the caller's location keeps its form. A path that cannot be normalized, or
  // at which nothing exists, passes with a cleared status; only an existing node that is not a
  // file is refused here.
  TString path = location;
  status.clear();
  if (!normalizeStoragePath(path)) return;
  SNode node;
  bool exists = false;
  fileSystem->statNode(path, node, exists, status);
  if (status.isFailure() || !exists || node.type == node_file) return;
  const char* kind = node.type == node_folder ? "a folder" : node.type == node_link ? "a link" : "not a file";
  status.setFailuref("the backup list %s is %s; it is left as it is, move it away to start a new list", path.c_str(),
                     kind);
}

}  // namespace

CBackupList::CBackupList()
    : TJobListFile<CBackupList>(TString(), nullptr, &g_defaultFeedback, &g_calculate), m_pUiPort(consoleUiPort()) {}

CBackupList::~CBackupList() {
  m_storages.m_storages.removeAll();
  m_jobs.removeAll();
}

CBackupList* CBackupList::instance(EErrorCode& status, IUiPort* port) {
  // One list per process: the jobs of this computer. Built without a lock: only the main thread asks.
  static CBackupList* s_list = nullptr;
  // Becomes true only after a load without failure, so a failed first call is tried again by the
  // next one on the same list object. Once it is true, a port passed in is ignored.
  static bool s_loaded = false;
  if (!s_list) {
    s_list = new CBackupList();
    s_list->m_serialization = s_list;
    s_list->m_fileSystem = CLocalFileSystem::instance();
    s_list->m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    s_list->m_pDispatcher = CWorkDispatcher::processDispatcher();
  }
  if (!s_loaded) {
    if (port) s_list->m_pUiPort = port;
    s_list->loadOrStart(status);
    if (status.isFailure()) return s_list;
    s_loaded = true;
    return s_list;
  }
  status.clear();
  return s_list;
}

void CBackupList::loadOrStart(EErrorCode& status) {
  // Checked before load(), so that nothing below reads, renames or replaces a folder or a link at
  // that path.
  refuseOddListFile(m_fileSystem, m_location, status);
  if (status.isFailure()) return;
  load(status);
  EErrorCode note;
  if (status.isFailure()) {
    bool present = false;
    EErrorCode scratch;
    m_fileSystem->isFileExist(m_location, present, scratch);
    // With no file there is nothing to keep aside, so the load's own failure goes back to the
    // caller and no new list is started.
    if (!present) return;
    // The jobs are in that file: keep it for the user instead of saving a new list over it.
    const TString kept = m_location + ".broken";
    // Frees the target name for the rename. Its result is dropped into scratch because only the
    // rename decides whether the damaged file was kept.
    m_fileSystem->deleteFile(kept, false, scratch);
    EErrorCode moved;
    m_fileSystem->renameNode(m_location, kept, moved);
    if (moved.isFailure()) {
      moved.addPrefix("cannot keep the damaged backup list aside, ");
      status.add(moved);
      return;
    }
    // Composed while status still holds the load's message, which is cleared a few lines further
    // down.
    note.setFailuref("the backup list %s could not be loaded (%s); it was kept as %s and a new list was started",
                     m_location.c_str(), status.m_message.c_str(), kept.c_str());
    note.m_level = EErrorCode::levelNote;
    m_pUiPort->showMessage(TString("cannot load backup list"), note.m_message);
    logLine(kTraceAlways, note.m_message);
    status.clear();
  }
  if (m_jobs.isEmpty()) {
    addBackup(TString("New backup"), status);
    if (status.isFailure()) return;
  }
  // addBackup() clears status on success, so the note waits in its own variable and is handed over
  // last. Level 0 means the load went well.
  if (note.m_level != 0) status = note;
  else status.clear();
}

void CBackupList::addBackup(const TString& name, EErrorCode& status) {
  for (CBackupOutward& job : m_jobs) {
    if (job.m_name.equalBytes(name)) {
      status.setFailuref("cannot add backup. Backup named %s already exists.", name.c_str());
      return;
    }
  }
  m_jobs.addTail()->m_element.m_name = name;
  status.clear();
}

CBackupOutward* CBackupList::backupWithName(const TString& name, EErrorCode& status) {
  for (CBackupOutward& job : m_jobs) {
    if (job.m_name.equalBytes(name)) {
      status.clear();
      return &job;
    }
  }
  status.setFailuref("Can find backup with name %s", name.c_str());
  return nullptr;
}

void CBackupList::hasStorageOfBackup(const TString& name, bool& found, EErrorCode& status) {
  found = false;
  CBackupOutward* job = backupWithName(name, status);
  if (!job) return;
  for (CBackupStorage& storage : m_storages.m_storages) {
    if (storage.m_url.equalBytes(job->m_storageUrl)) {
      found = true;
      break;
    }
  }
  status.clear();
}

void CBackupList::clearScheduledWork(EErrorCode& status) {
  for (CBackupOutward& job : m_jobs) {
    // Held for one job at a time and released before stopAll(), so this method holds no schedule
    // lock during that call. A failure count of -2 becomes 0, while 3 stays 3.
    CTyLockGuard guard(job.m_schedule.m_lock);
    job.m_scheduledWork = schedule_nothing;
    job.m_runFeedback.m_stopRequest = true;
    if (job.m_schedule.m_backupFailures < 0) job.m_schedule.m_backupFailures = 0;
    if (job.m_schedule.m_verifyFailures < 0) job.m_schedule.m_verifyFailures = 0;
  }
  if (m_pApplicationFeedback) m_pApplicationFeedback->stopAll();
  status.clear();
}

void CBackupList::startScheduledWork(EErrorCode& status) {
  if (!m_pDispatcher) {
    status.clear();
    return;
  }
  m_pDispatcher->startScheduledWork(*this, status);
}

void CBackupList::lockSchedules() {
  for (CBackupOutward& job : m_jobs) {
    job.m_schedule.m_lock.lock();
    // Set after locking and cleared before unlocking, so the flag changes only while its lock is
    // held.
    job.m_schedule.m_lockHeld = true;
  }
}

void CBackupList::releaseSchedules() {
  for (CBackupOutward& job : m_jobs) {
    if (!job.m_schedule.m_lockHeld) continue;
    job.m_schedule.m_lockHeld = false;
    job.m_schedule.m_lock.unlock();
  }
}

void CBackupList::clearLists() {
  m_jobs.removeAll();
  m_storages.m_storages.removeAll();
}

void CBackupList::save(EErrorCode& status) {
  refuseOddListFile(m_fileSystem, m_location, status);
  if (status.isFailure()) return;
  savePrivateSettings(*this, m_location, m_fileSystem, m_calculate, m_feedback, status);
}
