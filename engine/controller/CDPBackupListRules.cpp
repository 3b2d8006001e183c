/*
 * Prepares the match lists of a job, edits their exclude rules and starts a backup on request. The
 * selected generation decides which list is used: -1 takes the backup selection over the job's
 * local file system, another value the restore selection over m_historyFileSystem. Preset excludes
 * go through addExcludeList, which initialises the selection, expands and applies the paths, then
 * saves the lists and refreshes the window. A requested backup is recorded under the schedule lock
 * before runScheduledWork saves, runs the scheduler and starts the work.
 */
#include "engine/controller/CDPBackupList.h"

#include "filesystem/CLocalFileSystem.h"
#include "foundation/pathutil.h"
#include "platform/paths.h"

namespace {

// An entry that starts with "~/" becomes one path per name found in the users folder; the others
// are used as they stand.
const char* const kSystemExcludes[] = {
    "/private/var/vm", "/.DocumentRevisions-V100", "/.Spotlight-V100", "/.hotfiles.btree", "/.fseventsd",
    "/System/Library/Caches", "/private/tmp", "/private/var/tmp", "/Library/Caches", "~/Library/Caches",
    "/private/var/db/systemstats", "/private/var/db/BootCaches", "/private/var/db/crls", "/private/var/run",
    "/private/var/folders", "/private/var/backups", "/cores", "/Backups.backupdb", "/.MobileBackups",
    "~/Library/Developer/Xcode/DerivedData"};

const char* const kLogExcludes[] = {"/private/var/log", "/Library/Logs", "~/Library/Logs"};

// Excluding one path: an explicit inclusion of exactly that path is taken back, anything else becomes
// an exclude rule; the rules inside the path go either way.
void excludePath(CMatchList& list, const TString& path) {
  if (!list.m_include.removeOwnRule(path)) {
    list.m_exclude.addPath(path).m_value = -1;
    list.m_exclude.m_devicesReady = false;
  }
  list.m_include.removePath(path);
  list.m_exclude.removePath(path);
}

}  // namespace

void CDPBackupList::initMatchLists() {
  CBackupOutward* job = m_selectedBackup;
  if (!job) return;
  EErrorCode status;
  if (m_selectedGeneration == -1) {
    job->m_backupSelection.init(&job->m_localFileSystem, true, job->m_storageUrl, status);
    if (status.m_level >= EErrorCode::levelFailure)
      m_pUiPort->showErrorAndExit(TString("cannot init match list"),
                                  TString("cannot init match list, error: %s (%i)", status.m_message.c_str(),
                                          static_cast<int>(status.m_level)));
    return;
  }
  job->m_restoreSelection.init(&m_historyFileSystem, false, TString(), status);
  if (status.m_level >= EErrorCode::levelFailure)
    m_pUiPort->showErrorAndExit(TString("cannot init restore match list"),
                                TString("cannot init restore match list, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
}

void CDPBackupList::initMatchListsAndRun(CBackupOutward* job) {
  if (!job) return;
  EErrorCode status;
  // With a generation selected, only the restore selection is prepared: no work is scheduled and
  // nothing is started.
  if (m_selectedGeneration != -1) {
    job->m_restoreSelection.init(&m_historyFileSystem, false, TString(), status);
    if (status.m_level >= EErrorCode::levelFailure)
      m_pUiPort->showErrorAndExit(TString("cannot init restore match list"),
                                  TString("cannot init restore match list, error: %s (%i)",
                                          status.m_message.c_str(), static_cast<int>(status.m_level)));
    return;
  }
  const TString location = m_selectedBackup ? m_selectedBackup->m_storageUrl : job->m_storageUrl;
  job->m_backupSelection.init(&job->m_localFileSystem, true, location, status);
  if (status.m_level >= EErrorCode::levelFailure) {
    m_pUiPort->showErrorAndExit(TString("cannot init match list"),
                                TString("cannot init match list, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    return;
  }
  {
    // The inner scope releases the schedule lock before runScheduledWork is called. The work is
    // recorded before the stop request is raised, so the backup is already scheduled when the
    // request appears.
    CTyLockGuard guard(job->m_schedule.m_lock);
    job->m_scheduledWork = schedule_backup;
  }
  job->m_runFeedback.m_stopRequest = true;
  runScheduledWork();
}

void CDPBackupList::runScheduledWork() {
  CBackupList* local = localList();
  if (!local) return;
  saveBackupLists();
  local->m_scheduler.runPass();
  EErrorCode status;
  local->startScheduledWork(status);
  // A failed start only shows a message, while a failed save goes to showErrorAndExit.
  if (status.isFailure()) m_pUiPort->showMessage(TString("cannot estimate backup"), status.m_message);
}

// Consults the hard excludes alone: the result is true when findMatch returns -1 there, whatever
// the include and exclude rules say. The selection is initialised again on each call, and without
// a selected backup the answer is false.
bool CDPBackupList::isPathMatched(const TString& path) {
  if (!m_selectedBackup) return false;
  initMatchLists();
  const CMatchList& list =
      m_selectedGeneration == -1 ? m_selectedBackup->m_backupSelection : m_selectedBackup->m_restoreSelection;
  TString rule;
  int64_t value = -1;
  return list.m_hardExclude.findMatch(path, rule, value) == -1;
}

void CDPBackupList::saveBackupLists() {
  CBackupList* local = localList();
  if (!local) return;
  EErrorCode status;
  local->save(status);
  // The local list is saved first; if that fails, the external list is not written.
  if (status.isFailure()) {
    m_pUiPort->showErrorAndExit(TString("cannot save backup list"),
                                TString("cannot save backup list, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    return;
  }
  save(status);
  if (status.isFailure())
    m_pUiPort->showErrorAndExit(TString("cannot save external backup list"),
                                TString("cannot save external backup list, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
}

void CDPBackupList::addExcludeList(const array<TString>& paths) {
  if (!m_selectedBackup) return;
  initMatchLists();
  CMatchList& rules =
      m_selectedGeneration == -1 ? m_selectedBackup->m_backupSelection : m_selectedBackup->m_restoreSelection;
  for (const TString& entry : paths) {
    // An empty entry has no first character to test, so it is dropped before entry[0] is read.
    if (entry.isEmpty()) continue;
    // A lone "~" is too short to have a rest and is taken literally. For "~/Library/Logs" the rest
    // is "Library/Logs", and a name "user1" in the users folder gives the path
    // "user1/Library/Logs" below m_usersFolder.
    if (entry[0] != '~' || entry.length() < 2) {
      excludePath(rules, entry);
      continue;
    }
    // "~/rest" stands for rest in the home folder of every user.
    const TString rest(entry.c_str() + 2);
    CBaseFileSystem* local = CLocalFileSystem::instance();
    // The resolved path serves only to open the folder; the rules are built from m_usersFolder as
    // it is stored.
    const TString usersFolder(platform::resolveFixedPath(m_usersFolder.c_str()).c_str());
    EErrorCode status;
    int32_t handle = -1;
    local->openFolder(usersFolder, handle, status);
    const bool opened = status.isSuccess();
    bool finished = false;
    // The listing arrives in portions until listFolder sets finished. Each name gets a rule,
    // without a check that it is a folder or that the rest exists in it.
    while (status.isSuccess() && !finished) {
      list<TString> names;
      local->listFolder(handle, 1000, names, finished, status);
      if (status.isFailure()) break;
      for (const TString& name : names) excludePath(rules, appendPath(m_usersFolder, appendPath(name, rest)));
    }
    // Closes the folder after a failed listing too. The separate status keeps the listing error
    // from being overwritten before it is reported below.
    if (opened) {
      EErrorCode closing;
      local->closeFolder(handle, closing);
    }
    // A failure ends the whole call before the save and the layout update; rules already applied
    // stay in the selection in memory.
    if (status.isFailure()) {
      m_pUiPort->showMessage(TString("cannot add exclude list"),
                             TString("cannot add exclude list, error: %s", status.m_message.c_str()));
      return;
    }
  }
  saveBackupLists();
  m_pWindow->updateLayout();
}

void CDPBackupList::addSystemExcludes() {
  array<TString> paths;
  for (const char* path : kSystemExcludes) paths.add(TString(path));
  // Passing the paths in one call saves the lists and updates the window once rather than per
  // path.
  addExcludeList(paths);
}

void CDPBackupList::addLogExcludes() {
  array<TString> paths;
  for (const char* path : kLogExcludes) paths.add(TString(path));
  addExcludeList(paths);
}
