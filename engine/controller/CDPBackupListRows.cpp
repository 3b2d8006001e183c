#include "engine/controller/CDPBackupList.h"

#include "engine/format/storageformat.h"
#include "engine/controller/CExpandState.h"
#include "engine/jobs/jobruns.h"
#include "filesystem/CAppSettings.h"
#include "foundation/systeminfo.h"
#include "foundation/textutil.h"
#include "foundation/tracelog.h"

namespace {

class CHeadlessWindow : public IBackupListWindow {};

// The k-th job (from 1) of a list, or null.
CBackupOutward* jobAt(CBackupList& list, uint32_t k) {
  uint32_t position = 1;
  for (CBackupOutward& job : list.m_jobs) {
    if (position == k) return &job;
    ++position;
  }
  return nullptr;
}

}  // namespace

IBackupListWindow* headlessBackupListWindow() {
  static CHeadlessWindow window;
  return &window;
}

void SFileTreeState::reset() {
  if (m_fileSystem) {
    EErrorCode ignored;
    m_fileSystem->destroy(ignored);
    delete m_fileSystem;
  }
  m_fileSystem = nullptr;
  m_historyList = nullptr;
  m_historyJob = TString();
  m_historyGeneration = -1;
}

CDPBackupList::~CDPBackupList() {
  m_fileTree.reset();
  delete m_fileTree.m_expandState;
  m_fileTree.m_expandState = nullptr;
}

CBackupList* CDPBackupList::localList() {
  if (m_pLocalList) return m_pLocalList;
  EErrorCode status;
  CBackupList* list = CBackupList::instance(status);
  if (status.m_level >= EErrorCode::levelFailure) {
    m_pUiPort->showErrorAndExit(TString("cannot load backup list"),
                                TString("cannot load backup list, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    return nullptr;
  }
  return list;
}

int32_t CDPBackupList::rowCount() {
  CBackupList* local = localList();
  if (!local) return 0;
  int32_t rows = static_cast<int32_t>(local->m_jobs.count()) + 1;
  for (CExternalComputer& computer : m_externalComputers)
    rows += static_cast<int32_t>(computer.m_backupList.m_jobs.count()) + 1;
  return rows;
}

// The walk of the rows: the job of a row and the list (and computer position, -1 local) that holds
// it. A header row yields its group's first job; an empty group's header yields the next group's.
static bool walkRows(CDPBackupList& controller, CBackupList& local, int32_t row, CBackupOutward*& job,
                     CBackupList*& list, int32_t& computer, uint32_t& rest) {
  job = nullptr;
  list = nullptr;
  computer = -1;
  const uint32_t r0 = static_cast<uint32_t>(row);
  const uint32_t n = static_cast<uint32_t>(local.m_jobs.count());
  if (n > 0) {
    const uint32_t k = r0 <= 1 ? 1 : r0;
    if (n >= k) {
      job = jobAt(local, k);
      list = &local;
      return true;
    }
  }
  uint32_t r = (r0 == 0 ? 0 : r0 - 1) - n;
  int32_t position = 0;
  for (CExternalComputer& entry : controller.m_externalComputers) {
    const uint32_t m = static_cast<uint32_t>(entry.m_backupList.m_jobs.count());
    if (m > 0) {
      const uint32_t k = r <= 1 ? 1 : r;
      if (m >= k) {
        job = jobAt(entry.m_backupList, k);
        list = &entry.m_backupList;
        computer = position;
        return true;
      }
    }
    r = (r == 0 ? 0 : r - 1) - m;
    ++position;
  }
  rest = r;
  return false;
}

// The job of a row and the list it belongs to; a row past the end ends the application with
// "cannot find backup".
static bool jobAtRow(CDPBackupList& rows, int32_t row, CBackupOutward*& job, CBackupList*& list) {
  job = nullptr;
  list = nullptr;
  CBackupList* local = rows.localList();
  if (!local) return false;
  int32_t computer;
  uint32_t rest = 0;
  if (walkRows(rows, *local, row, job, list, computer, rest)) return true;
  rows.m_pUiPort->showErrorAndExit(TString("cannot find backup"),
                                   TString("cannot find backup in the list with index %i", static_cast<int>(rest)));
  return false;
}

CBackupOutward* CDPBackupList::backupAtIndex(int32_t row) {
  CBackupOutward* job;
  CBackupList* list;
  return jobAtRow(*this, row, job, list) ? job : nullptr;
}

CBackupList* CDPBackupList::backupListAtIndex(int32_t row) {
  CBackupOutward* job;
  CBackupList* list;
  return jobAtRow(*this, row, job, list) ? list : nullptr;
}

int32_t CDPBackupList::computerIndexAtRow(int32_t row) {
  CBackupList* local = localList();
  if (!local) return -1;
  CBackupOutward* job;
  CBackupList* list;
  int32_t computer;
  uint32_t rest = 0;
  if (!walkRows(*this, *local, row, job, list, computer, rest)) return -1;
  return computer;
}

int32_t CDPBackupList::indexOfBackup(CBackupOutward* job) {
  CBackupList* local = localList();
  if (!local) return -1;
  int32_t position = 0;
  for (CBackupOutward& candidate : local->m_jobs) {
    if (&candidate == job) return position + 1;
    ++position;
  }
  int32_t a = static_cast<int32_t>(local->m_jobs.count()) + 1;
  for (CExternalComputer& computer : m_externalComputers) {
    int32_t q = 0;
    for (CBackupOutward& candidate : computer.m_backupList.m_jobs) {
      if (&candidate == job) return a + q + 1;
      ++q;
    }
    a += static_cast<int32_t>(computer.m_backupList.m_jobs.count()) + 1;
  }
  m_pUiPort->showErrorAndExit(TString("cannot find backup"), TString("cannot find backup in the list with index %i", a));
  return -1;
}

CBackupList* CDPBackupList::backupListOfItem(CBackupOutward* job) {
  CBackupList* local = localList();
  if (!local) return nullptr;
  for (CBackupOutward& candidate : local->m_jobs)
    if (&candidate == job) return local;
  for (CExternalComputer& computer : m_externalComputers)
    for (CBackupOutward& candidate : computer.m_backupList.m_jobs)
      if (&candidate == job) return &computer.m_backupList;
  m_pUiPort->showErrorAndExit(TString("cannot find backup"), TString("cannot find backup in the list with index %i", -1));
  return nullptr;
}

bool CDPBackupList::isLocalBackupList(CBackupList* list) {
  if (!list) return false;
  if (m_pLocalList) return list == m_pLocalList;
  EErrorCode status;
  return list == CBackupList::instance(status);
}

bool CDPBackupList::isSelectedBackupLocal() {
  if (!m_selectedBackup) return false;
  CBackupList* local = m_pLocalList;
  if (!local) {
    EErrorCode status;
    local = CBackupList::instance(status);
  }
  for (CBackupOutward& job : local->m_jobs)
    if (&job == m_selectedBackup) return true;
  return false;
}

TString CDPBackupList::selectedComputerName() {
  // The job list's group row names this computer the same way when it is drawn; a job selected before
  // the list was first drawn (the start's selection) must not give the tree's top row an empty title.
  if (m_localComputerName.isEmpty()) m_localComputerName = computerName();
  if (!m_selectedBackup || isSelectedBackupLocal()) return m_localComputerName;
  for (CExternalComputer& computer : m_externalComputers)
    for (CBackupOutward& job : computer.m_backupList.m_jobs)
      if (&job == m_selectedBackup) return computer.m_computerName;
  return m_localComputerName;
}

namespace {

void setInner(CBackupOutward& job, COperationFeedback* feedback) {
  CTyLockGuard guard(job.m_runFeedback.m_lock);
  job.m_runFeedback.m_feedback = feedback;
}

}  // namespace

void CDPBackupList::selectBackup(int32_t row, int32_t historyIndex) {
  if (m_selecting) return;
  m_selecting = true;
  const bool showHidden = m_appSettings ? m_appSettings->m_showHiddenFiles : false;
  const bool showFavorites = m_appSettings ? m_appSettings->m_showFinderFavorites : true;

  if (row == -2) row = m_selectedBackup ? indexOfBackup(m_selectedBackup) : -1;
  if (row < -1) row = -1;
  const int32_t rows = rowCount();
  if (row >= rows) row = rows - 1;

  // The expand state of the tree the selection leaves.
  if (m_fileTree.showsSomething() && m_selectedBackup && m_fileTree.m_expandState) {
    CExpandState state(escapeNameHex(m_selectedBackup->m_name));
    m_pWindow->saveExpandState(state);
    EErrorCode status;
    state.save(status);
    if (status.isFailure())
      m_pUiPort->showMessage(TString("cannot save tree expand state"),
                             TString("cannot save tree expand state, error: %s", status.m_message.c_str()));
  }
  m_pWindow->cancelTreeCommands();
  m_fileTree.reset();
  m_historyFileSystem.init(nullptr, TString(), 0, TString(kNodeRecordName), -1, TString());

  if (m_selectedBackup) setInner(*m_selectedBackup, m_pTrayFeedback);
  m_selectedBackup = row != -1 ? backupAtIndex(row) : nullptr;

  bool toLog = true;
  if (historyIndex == -1) {
    m_selectedGeneration = -1;
  } else if (historyIndex != -2) {
    if (!m_selectedBackup) {
      m_selectedGeneration = -1;
      toLog = false;
    } else {
      const int32_t i = isLocalBackupList(backupListOfItem(m_selectedBackup)) ? historyIndex - 1 : historyIndex;
      COutwardFeedback& feedback = m_selectedBackup->m_runFeedback;
      CTyLockGuard guard(feedback.m_lock);
      if (i >= 0 && static_cast<uint64_t>(i) < feedback.m_generations.count()) {
        m_selectedGeneration = feedback.m_generations[static_cast<uint64_t>(i)];
        logMessage(kTraceCall, "provideGenerationWithIndex count %i m_generations %lli",
                   static_cast<int>(feedback.m_generations.count()), static_cast<long long>(m_selectedGeneration));
      } else {
        m_selectedGeneration = -1;
      }
    }
  }

  if (toLog && m_selectedBackup) {
    CBackupOutward& job = *m_selectedBackup;
    setInner(job, m_pUserFeedback);
    job.m_runFeedback.m_stopRequest = false;
    EErrorCode status;
    // A generation is browsed on the job's storage as its runs read it. A job whose storage has no
    // entry keeps what it has, and the browsing says why it cannot read the storage.
    if (m_selectedGeneration != -1) {
      if (const CBackupStorage* entry = jobStorageEntry(job)) fillStorageOption(*entry, job.m_option);
    }
    job.initHistoryFileSystem(true, status);
    if (status.isFailure()) {
      m_pUiPort->showMessage(TString("cannot init backup"),
                             TString("cannot init backup error: %s", status.m_message.c_str()));
    } else {
      CBackupList* list = backupListAtIndex(row);
      m_pUserFeedback->setStopped(false);
      if (m_selectedGeneration == -1) {
        CBackupOutward* found = list ? list->backupWithName(job.m_name, status) : nullptr;
        if (found) {
          {
            CTyLockGuard guard(found->m_schedule.m_lock);
            found->m_scheduledWork = schedule_info;
            found->m_pPendingCompletion = nullptr;
            found->m_initiator = "User";
          }
          list->startScheduledWork(status);
        }
        if (!found || status.isFailure()) {
          m_pUiPort->showErrorAndExit(TString("cannot get backup info"),
                                      TString("cannot get backup info, error: %s (%i)", status.m_message.c_str(),
                                              static_cast<int>(status.m_level)));
        } else if (isLocalBackupList(list)) {
          const TString computer = selectedComputerName();
          m_pWindow->cancelTreeCommands();
          m_fileTree.m_fileSystem = job.m_localFileSystem.clone();
          m_fileTree.m_rootName = computer;
          m_fileTree.m_historyList = nullptr;
          m_fileTree.m_historyJob = TString();
          m_fileTree.m_historyGeneration = -1;
          m_fileTree.m_listingCounter = 0;
          m_fileTree.m_filter = m_nameFilter;
          m_fileTree.m_showHidden = showHidden;
          m_fileTree.m_showFavorites = showFavorites;
        }
      } else {
        const TString computer = selectedComputerName();
        m_pWindow->cancelTreeCommands();
        m_fileTree.reset();
        m_fileTree.m_historyList = list;
        m_fileTree.m_historyJob = job.m_name;
        m_fileTree.m_historyGeneration = m_selectedGeneration;
        // The restore selection's rules are checked against the shown generation, read in the
        // storage's own layout.
        EErrorCode viewStatus;
        job.initRestoreMatchList(m_historyFileSystem, m_selectedGeneration, viewStatus);
        if (viewStatus.isFailure())
          m_pUiPort->showMessage(TString("cannot init backup"),
                                 TString("cannot init backup error: %s", viewStatus.m_message.c_str()));
        m_fileTree.m_listingCounter = 0;
        m_fileTree.m_rootName = computer;
        m_fileTree.m_filter = m_nameFilter;
        m_fileTree.m_showHidden = showHidden;
        m_fileTree.m_showFavorites = showFavorites;
      }
    }
    m_pWindow->updateLayout();
    if (m_fileTree.showsSomething()) {
      m_fileTree.m_listingCounter = 0;
      delete m_fileTree.m_expandState;
      m_fileTree.m_expandState = new CExpandState(escapeNameHex(job.m_name));
      EErrorCode loaded;
      m_fileTree.m_expandState->load(loaded);
      if (loaded.isFailure()) {
        delete m_fileTree.m_expandState;
        m_fileTree.m_expandState = nullptr;
        m_pUiPort->showMessage(TString("cannot load tree expand state"),
                               TString("cannot load tree expand state, error: %s", loaded.m_message.c_str()));
      }
    }
  }

  if (!m_selectedBackup) {
    m_pWindow->updateLog(TString());
    m_pWindow->updateLayout();
  } else {
    COutwardFeedback& feedback = m_selectedBackup->m_runFeedback;
    TString text;
    {
      CTyLockGuard guard(feedback.m_lock);
      text = feedback.m_logText;
      TString taken;
      if (feedback.m_feedback) feedback.m_feedback->takeMessages(taken);
    }
    m_pWindow->updateLog(text);
  }
  m_selecting = false;
}

void CDPBackupList::loadBackupLists() {
  if (!localList()) return;
  if (m_bloaded) return;
  EErrorCode status;
  load(status);
  if (status.isFailure()) {
    m_pUiPort->showErrorAndExit(TString("cannot load external backup list"),
                                TString("cannot load external backup list, error: %s (%i)", status.m_message.c_str(),
                                        static_cast<int>(status.m_level)));
    return;
  }
  attachFeedbacks();
  // The first loading at start begins the uploads of the improvement programme.
  if (m_buploadsStarted) return;
  m_buploadsStarted = true;
  m_submitReport.m_pappSettings = m_appSettings;
  m_submitReport.m_pUiPort = m_pUiPort;
  m_submitReport.startUploadThreads();
}

void CDPBackupList::attachFeedbacks() {
  CBackupList* local = localList();
  if (!local) return;
  // The selected job keeps the window's feedback: a load that comes after the selection (the job
  // list's first drawing loads again while no external list exists yet) must not send that job's
  // messages to the tray, or its log would stop following the run.
  // Runs read a job's application feedback without a lock, so the pointer is written only where it
  // changes: on jobs just loaded, before any run of theirs can start. A second load while a run of a
  // job of this computer goes on leaves that job's pointer alone.
  auto attach = [this](CBackupList& list) {
    if (list.m_pApplicationFeedback != m_applicationFeedback) list.m_pApplicationFeedback = m_applicationFeedback;
    for (CBackupOutward& job : list.m_jobs) {
      if (job.m_pApplicationFeedback != m_applicationFeedback) job.m_pApplicationFeedback = m_applicationFeedback;
      setInner(job, &job == m_selectedBackup ? static_cast<COperationFeedback*>(m_pUserFeedback) : m_pTrayFeedback);
    }
  };
  attach(*local);
  for (CExternalComputer& computer : m_externalComputers) attach(computer.m_backupList);
}
