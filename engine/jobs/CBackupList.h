// The job list of one computer: its backup jobs and its storage entries, kept in the settings file
// "jobs.settings" (or, for another computer, nested in "external_jobs.settings"), and the scheduler
// member whose pass decides which job has work.
//
// File: the plain frame of the settings-file template; top level 'a' the list of job records, 'e' the
// list of storage records (engine/jobs/jobfields.h). Writing and parsing hold the schedule lock of
// every job (m_lockHeld marks the locks this code took), never during file input and output. A file
// is replaced only once the new one is completely written, and it is made readable by its owner only,
// since it holds the storages' passwords. A file that cannot be read, or whose frame or stream is not
// sound, leaves the list unchanged.
//
// Threads: load, save and the list's changes run on the main thread and take no lock of the list;
// the job threads change the schedules under their locks meanwhile.
#pragma once

#include "engine/jobs/CApplicationFeedback.h"
#include "engine/jobs/CBackupOutward.h"
#include "engine/jobs/CBackupListScheduler.h"
#include "engine/jobs/CBackupStorage.h"
#include "engine/jobs/IWorkDispatcher.h"
#include "engine/jobs/TJobListFile.h"
#include "engine/jobs/jobfields.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/IUiPort.h"

class CUserAction;

class CBackupList : public TJobListFile<CBackupList> {
 public:
  // An empty list with no file system and no location; the default feedback and g_calculate.
  CBackupList();
  // Destroys every storage entry, then every job (each waits for its running operation).
  ~CBackupList() override;
  CBackupList(const CBackupList&) = delete;
  CBackupList& operator=(const CBackupList&) = delete;

  // The job list of this computer, "~/Library/Application Support/tessaly/jobs.settings" on the local
  // file system: made on the first call, loaded until a call has succeeded (loadOrStart), later calls
  // answer the same list. Failure (level 2): the list could not be loaded and its file could not be
  // kept aside; the answer is then still the list, unloaded. `port` (not owned; null: the one the list
  // has) is where a load that is still to come shows its boxes, so a windowed start shows them in its
  // windows; the list keeps it as m_pUiPort. Main thread.
  static CBackupList* instance(EErrorCode& status, IUiPort* port = nullptr);

  // Loads the list from its file. A missing or empty file loads nothing. A file that exists but cannot
  // be read or is damaged is never overwritten: it is renamed to "<file>.broken" (an older copy of
  // that name is replaced), the failure is shown through the UI port, and the list starts empty; the
  // status then is a note (level 1) naming both. When the list then holds no job, a job named
  // "New backup" is added. Failure (level 2): the damaged file could not be moved aside (the list is
  // unchanged and must not be saved), or the job could not be added, or the list's path holds a folder,
  // a link or another non-file (left as it is, the list unloaded).
  void loadOrStart(EErrorCode& status);

  // Adds a job with every default and this name at the end. A name that a job already has (byte for
  // byte) fails with "cannot add backup. Backup named %s already exists." and adds nothing.
  void addBackup(const TString& name, EErrorCode& status);
  // The first job in list order with this name (byte for byte), or null with "Can find backup with
  // name %s".
  CBackupOutward* backupWithName(const TString& name, EErrorCode& status);
  // Whether a storage entry's URL equals the named job's storage URL byte for byte. Fails as
  // backupWithName when no job has the name.
  void hasStorageOfBackup(const TString& name, bool& found, EErrorCode& status);
  // Every job: no scheduled work, its stop request raised, a negative failure count back to 0; then
  // the application feedback is told to stop everything. Never fails.
  void clearScheduledWork(EErrorCode& status);
  // Hands over to the dispatcher (none attached: nothing is started, success).
  void startScheduledWork(EErrorCode& status);
  // A user's restore of the named job (engine/jobs/CBackupListRestore.cpp): all marked work is
  // cleared, the job gets the action (not owned; called at the restore's end), schedule_restore and the
  // initiator "User"; its restore list becomes a copy of its restore selection, and an empty one
  // restores everything ("/"); then the dispatcher runs. Fails as backupWithName, or with the
  // dispatcher's failure (the work then stays marked). Main thread.
  void startRestore(const TString& name, CUserAction* action, EErrorCode& status);

  // ---- names and storages of the backup list (CBackupListNames.cpp); main thread --------------------
  // A name no job of the list has: without template "Backup %i" (backupJob) or "Restore %i" with the
  // lowest free number from 1; with one, the template itself, then "%s %i" with 1, 2, ...
  TString uniqueJobName(bool backupJob, const TString& templateName);
  // Renames a job; with moveContinueFiles its continue files (backup, restore, delete, verify, those
  // that exist) move along on the job's local file system first. Failures: "cannot rename backup.
  // Backup named %s does not exist.", "cannot rename backup "%s". A backup named "%s" already
  // exists.", "cannot rename continue files %s", or the file system's; the job then keeps its old
  // name (continue files moved before the failure stay moved). The same name succeeds at once.
  void renameBackup(const TString& oldName, const TString& newName, bool moveContinueFiles, EErrorCode& status);
  // The names of the jobs that use the storage, in list order, joined by ", "; after the fourth
  // "..." when there are more. Answers whether any job uses it.
  bool backupNamesWithStorage(const TString& url, TString& names);

  // ---- the file (serialize and deserialize: engine/jobs/TJobListFile.h) ------------------------------
  // Writes the file readable by its owner only (mode 0600), replacing the old one in one step. Fails,
  // writing nothing, when the list's path holds a folder, a link or another non-file.
  void save(EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_jobs);
    visit('e', m_storages.m_storages);
  }

  // Takes the schedule lock of every job in list order and marks it held; releaseSchedules releases
  // exactly the marked ones.
  void lockSchedules();
  void releaseSchedules();
  // Empties the jobs and the storages before a read file's lists take their place.
  void clearLists();

  list<CBackupOutward> m_jobs;              // in the order the user sees them
  CBackupStorages m_storages;
  CBackupListScheduler m_scheduler{this};
  CTyCriticalSection m_lock;                // the list's lock; none of the operations above takes it
  CApplicationFeedback* m_pApplicationFeedback = nullptr;  // not owned
  IWorkDispatcher* m_pDispatcher = nullptr;  // starts marked work; not owned
  IUiPort* m_pUiPort;                        // boxes of the pass and the load; the console port unless set
};
