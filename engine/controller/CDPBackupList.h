// The controller of the backup list window. Its settings file is "external_jobs.settings": the list of
// the other computers whose backups the window shows (field 'a', one computer record per entry, see
// CExternalComputer). Every other member of the controller lives in memory only.
//
// The file is written readable by its owner only (it holds the storages' passwords) and replaces the
// old one in one step; the schedules of every job of every entry are locked while the stream is built
// or parsed, never during file input and output. A file that cannot be read or is not sound leaves the
// entries unchanged; a missing or empty one loads as success with no entries.
//
// Beside its file the controller stands between the main window and the job lists: the rows of the
// backup list (the local group, then one group per other computer, each a header row and one row per
// job), the selection of a job and of what the file tree shows (the job's live files or one generation
// of its storage), the job's inclusion and exclusion rules, the immediate backup and the restore of one
// item, the status the interface shows, storage checks and job names. Failures the interface cannot
// recover from go to the UI port's fatal box (after which the application ends; a test port returns,
// and the operation then stops where it was).
//
// Threads: the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/controller/CExternalComputer.h"
#include "engine/controller/CSubmitReport.h"
#include "engine/controller/IBackupListWindow.h"
#include "engine/controller/backuplistfeedbacks.h"
#include "engine/jobs/TJobListFile.h"
#include "engine/records/CHistoryFileSystem.h"
#include "foundation/IUiPort.h"

class CAppSettings;
class CExpandState;
class CUserAction;

// What the file tree in the right part of the main window shows (its headless model): a clone of the
// selected job's local file system (owned), or a generation of a job's storage (the history source),
// or nothing; its root name, listing counter, loaded expand state (owned) and filter.
struct SFileTreeState {
  CBaseFileSystem* m_fileSystem = nullptr;
  TString m_rootName;
  CBackupList* m_historyList = nullptr;
  TString m_historyJob;
  int64_t m_historyGeneration = -1;
  int32_t m_listingCounter = 0;
  CExpandState* m_expandState = nullptr;
  TString m_filter;
  bool m_showHidden = false;
  bool m_showFavorites = false;

  bool showsSomething() const { return m_fileSystem || m_historyList; }
  // Drops the file system and the history source (the expand state stays).
  void reset();
};

// One finding of a storage check (severity 0 information, 1 warning, 2 error).
struct SLocationProblem {
  int32_t m_severity = 0;
  TString m_title;
  TString m_summary;
  TString m_details;
  TString m_helpUrl;
};

// Whether a storage entry can be reached: -1 not asked yet or pending, 0 no, 1 yes.
struct SStorageInformation {
  int32_t m_available = -1;
};

// The icon of a job row.
enum EBackupStatus : int32_t {
  status_schedule = 0,
  status_ok = 1,
  status_error = 2,
  status_work = 3,
  status_no = 4,
  status_warning = 5,
  status_none = 6,
};

// What the activity view of the selected job shows.
struct SBackupInterfaceState {
  int32_t m_state = 0;
  TString m_name;
  array<TString> m_history;
  array<TString> m_lines;
  array<bool> m_linesHidden;
  bool m_progressIndeterminate = false;
  bool m_progressHidden = false;
  int32_t m_progress = 0;
  TString m_progressText;
  bool m_operationProgressHidden = false;
  bool m_historyShown = false;
  bool m_installServerHidden = false;
  TString m_lastError;
  bool m_lastErrorHidden = false;
  bool m_stopHidden = false;
  bool m_historyHidden = false;
  int32_t m_helperMode = 0;
  int32_t m_rightPartMode = 0;
};

class CDPBackupList : public TJobListFile<CDPBackupList> {
 public:
  // No file system and no location; the default feedback and g_calculate.
  CDPBackupList();
  CDPBackupList(const CDPBackupList&) = delete;
  CDPBackupList& operator=(const CDPBackupList&) = delete;

  // serialize and deserialize: engine/jobs/TJobListFile.h. The schedules locked while the fields are
  // written are those of every job of every computer, in list order.
  void lockSchedules();
  void releaseSchedules();
  void clearLists();
  // Writes the file with mode 0600, replacing the old one in one step.
  void save(EErrorCode& status) override;

  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_externalComputers);
  }

  list<CExternalComputer> m_externalComputers;

  // ---- rows and selection (CDPBackupListRows.cpp) -------------------------------------------------
  // Destroys the tree's file system and expand state.
  ~CDPBackupList() override;
  // The local job list: m_pLocalList when set, else CBackupList::instance; a failure shows the fatal
  // box "cannot load backup list" and answers null.
  CBackupList* localList();
  int32_t rowCount();
  int32_t indexOfBackup(CBackupOutward* job);
  CBackupOutward* backupAtIndex(int32_t row);
  CBackupList* backupListAtIndex(int32_t row);
  CBackupList* backupListOfItem(CBackupOutward* job);
  bool isLocalBackupList(CBackupList* list);
  bool isSelectedBackupLocal();
  int32_t computerIndexAtRow(int32_t row);
  TString selectedComputerName();
  // row: -2 keeps the selected job, -1 selects none, k the job of row k (beyond the rows: the last).
  // historyIndex: -2 keeps the generation, -1 the present time, k the k-th entry of the history pop-up.
  void selectBackup(int32_t row, int32_t historyIndex);
  // Loads both lists once and attaches the feedbacks; the first loading then gives the report store
  // the application settings and the UI port and starts its uploads (the owner has set the store's
  // maker's host before; without one nothing is sent).
  void loadBackupLists();
  void attachFeedbacks();

  // ---- rules (CDPBackupListRules.cpp) --------------------------------------------------------------
  void initMatchLists();
  void initMatchListsAndRun(CBackupOutward* job);
  void runScheduledWork();
  // Whether an item of the tree may be chosen: no hard exclusion covers the path.
  bool isPathMatched(const TString& path);
  void saveBackupLists();
  // Excludes each path ("~/x": /Users/<each user>/x), saves and lays out again.
  void addExcludeList(const array<TString>& paths);
  void addSystemExcludes();
  void addLogExcludes();

  // ---- job actions (CDPBackupListActions.cpp) -----------------------------------------------------
  void backupNow(bool askFullScan);
  void restoreNode(int64_t generation, const TString& targetFolder, const TString& nodePath, CUserAction* completion);

  // ---- status (CDPBackupListStatus.cpp) -----------------------------------------------------------
  EBackupStatus isStorageSetup(CBackupOutward* job);
  bool hasGenerations(CBackupOutward* job);
  void historyEntries(CBackupOutward* job, SBackupInterfaceState& state);
  // The record of a running job for the activity view and the menu-bar item: reset as historyEntries
  // does, then (with a job) the item in work, the progress in thousandths, the speed measured over the
  // newest 150 seconds of the run feedback's meter (-1 with fewer than five seconds counted) and the
  // remaining time, handed to jobStatus.
  void progressStatus(CBackupOutward* job, SBackupInterfaceState& state);
  // The state code, the five activity lines with their hidden flags, the error line and the helper
  // mode from the job's phase, last run result and backup information. speed (bytes per second),
  // remaining (seconds), storedSize (bytes) and lastBackupTime (seconds since 1970): -1 when unknown.
  // The caller has reset the record; lines the phase does not show keep the caller's flags. The done
  // size of a pass is the statistic's done volume, or the run feedback's live count (the one the bar
  // shows) where that is larger, held to the pass's total; it takes the run feedback's lock.
  void jobStatus(CBackupOutward* job, int64_t speed, int64_t remaining, int64_t storedSize, int64_t lastBackupTime,
                 SBackupInterfaceState& state);

  // ---- storages (CDPBackupListStorages.cpp) -------------------------------------------------------
  void isStorageAvailible(CBackupList& list, array<SStorageInformation>& information);
  bool isInternetStorageAtIndex(CBackupList& list, int32_t index);

  // ---- names (CDPBackupListNames.cpp) -------------------------------------------------------------
  void addBackup(int32_t row);
  // The same with the new job named by the template (numbered when the name is taken; empty: "Backup
  // <n>" or "Restore <n>") and filled by `fill` before it gets its feedbacks and is selected: selecting
  // it starts its information run, which reads its settings on its own thread. Main thread.
  void addBackup(int32_t row, const TString& templateName, const std::function<void(CBackupOutward&)>& fill);
  void nameBackupWithTemplate(int32_t row, const TString& templateName);
  bool addExternalBackup(const TString& url, const TString& user, const TString& password, bool toThisComputer,
                         const TString& computerName, const TString& computerIdentifier, TString& error);

  // ---- controller state -----------------------------------------------------------------------------
  TString m_localComputerName;
  CBackupOutward* m_selectedBackup = nullptr;  // not owned
  CListUserFeedback m_userFeedback;
  CListTrayFeedback m_trayFeedback;
  // The feedbacks the jobs report to: the list's own headless ones unless the application points them
  // at its windowed ones (not owned; they outlive the list's jobs' runs). Set before the lists load.
  CListUserFeedback* m_pUserFeedback = &m_userFeedback;
  COperationFeedback* m_pTrayFeedback = &m_trayFeedback;
  COperationFeedback m_pollFeedback;
  SFileTreeState m_fileTree;
  CHistoryFileSystem m_historyFileSystem;  // the generation the rules of a shown generation work on
  int64_t m_selectedGeneration = -1;
  TString m_nameFilter;
  bool m_selecting = false;
  CAppSettings* m_appSettings = nullptr;   // not owned; null: the defaults of a new settings record
  CApplicationFeedback* m_applicationFeedback = nullptr;  // not owned
  CSubmitReport m_submitReport;
  bool m_buploadsStarted = false;          // the report store's uploads were started
  IUiPort* m_pUiPort = consoleUiPort();    // not owned
  IBackupListWindow* m_pWindow = headlessBackupListWindow();  // not owned
  CBackupList* m_pLocalList = nullptr;     // not owned; null: CBackupList::instance (tests set their own)
  TString m_usersFolder = "/Users";        // the folder of the user homes that "~/" rules expand over
};
