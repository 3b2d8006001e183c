// The left side of the main window: the outline of every backup job grouped by computer (this
// computer's group first, then one per other computer whose backups were added from a storage), and
// the activity panel of the selected job (five status lines, a progress bar with its text, the last
// error, the install-helper and stop buttons, and the pop-up of versions).
//
// Every decision about jobs (the rows, the selection, the names, the lines) is the backup-list
// controller's (CDPBackupList); this object turns them into rows, icons, texts and enabled states and
// forwards the user's actions. It is the controller's window (IBackupListWindow): setBackupList hands
// it over as m_pWindow, and the window calls the controller makes reach the file browser through
// m_pFileBrowser after the list has done its part.
//
// Rows: row r of the outline is row r of the controller (a group header, then its jobs; every group is
// expanded). A group row's item is a BackupGroupItem (its name), a job row's item the job's
// BackupOutwardsNode, one per job for the job's whole life. Only job rows can be selected.
//
// Failures: an inconsistent tree (a group that names no computer, an index beyond a group's jobs)
// shows the controller's fatal box "cannot find backup" / "cannot find backup in the list" and the
// row then stands empty; a refused rename shows "cannot rename backup" with the list's message; a job
// gone at removal shows "cannot remove backup". Each leaves the lists as they were.
//
// Threads: main thread only. Engine threads reach updateInterface, showProgress, updateStatus and
// updateLayout through the main-thread hand-backs. Ownership: the outlets, the controller and the
// file browser are not owned; the row items are.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/BackupActivityView.h"
#include "app/shell/BackupOutwardsNode.h"
#include "app/ui/Controls.h"
#include "app/ui/Menu.h"
#include "app/ui/SplitView.h"
#include "app/ui/TableView.h"
#include "engine/controller/CDPBackupList.h"

class BackupList : public ui::Object,
                   public ui::IOutlineViewDataSource,
                   public ui::ITableViewDelegate,
                   public ui::IUserInterfaceValidation,
                   public IBackupListWindow {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // The newest controller made becomes the shared one; it stops being it as it goes.
  BackupList();
  ~BackupList() override;

  static BackupList* sharedInstance();
  static CDPBackupList* backupList();
  static bool isBackupListInited();
  // Gives the application's controller (null: none) and makes the shared instance its window.
  static void setBackupList(CDPBackupList* list);

  // ---- outlets ----
  ui::OutlineView* m_jobsView = nullptr;
  ui::TableColumn* m_jobNameColmn = nullptr;
  ui::Toolbar* m_toolbar = nullptr;
  ui::Button* m_removeBackup = nullptr;
  ui::Button* m_addBackup = nullptr;
  ui::TextField* m_backupActivityText = nullptr;
  BackupActivityView* m_backupActivityView = nullptr;
  ui::TextField* m_backupActivityLine1 = nullptr;
  ui::TextField* m_backupActivityLine2 = nullptr;
  ui::TextField* m_backupActivityLine3 = nullptr;
  ui::TextField* m_backupActivityLine4 = nullptr;
  ui::TextField* m_backupActivityLine5 = nullptr;
  ui::TextField* m_lastOperationError = nullptr;
  ui::ProgressIndicator* m_progressIndicator = nullptr;
  ui::Button* m_installServer = nullptr;
  ui::TextField* m_operationProgress = nullptr;
  ui::Button* m_bstopButton = nullptr;
  ui::PopUpButton* m_historyCombobox = nullptr;
  ui::TextField* m_historyComboboxLabel = nullptr;
  // The main window's split between the list and the file browser: awakeFromNib gives it the list's
  // constraint (270 and 456 points at least).
  ui::SplitView* m_splitView = nullptr;

  // The file browser of the main window: receives every window call of the controller after the list
  // (not owned; null: none).
  IBackupListWindow* m_pFileBrowser = nullptr;
  // The menu-bar item's progress line (first two activity lines) and the main window's right-part
  // mode; set by the application (null: not shown).
  std::function<void(const TString& line1, const TString& line2)> m_trayProgress;
  std::function<void(int32_t mode)> m_setRightPartMode;

  // Once: becomes the window of a controller given before the layout loaded, gives the split view its
  // constraint, and makes this object the outline's data source and delegate where the layout did not.
  void awakeFromNib() override;

  // ---- outline data source and delegate ----
  int32_t numberOfChildrenOfItem(ui::OutlineView& outline, void* item) override;
  void* child(ui::OutlineView& outline, int32_t index, void* item) override;
  bool isItemExpandable(ui::OutlineView& outline, void* item) override;
  std::string objectValue(ui::OutlineView& outline, ui::TableColumn& column, void* item) override;
  // The in-place rename of a job row.
  void setObjectValue(ui::OutlineView& outline, const std::string& value, ui::TableColumn& column, void* item) override;
  bool shouldSelectRow(ui::TableView& table, int32_t row) override;
  // The job-name column's icon by the job's status (6: none).
  void willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column, int32_t row) override;
  void tableViewSelectionDidChange(ui::TableView& table) override;

  // ---- actions ----
  void addBackup(ui::Object* sender);
  void cloneBackup(ui::Object* sender);
  void removeBackup(ui::Object* sender);
  // 1 enabled, 0 disabled, -1 not judged here (an item whose action is not removeBackup:).
  int32_t validateMenuItemAction(const std::string& action);
  bool validateMenuItem(ui::MenuItem& item) override;
  // Whether removal is allowed now: a job is selected, it is not this computer's only job, and it is
  // neither working nor restarting.
  bool removalAllowed();

  // ---- refreshes ----
  // The window call of the controller: lays the list out again, then the file browser.
  void updateLayout() override;
  void updateLog(const TString& text) override;
  void saveExpandState(CExpandState& state) override;
  void showOptionDialog(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) override;
  void cancelTreeCommands() override;
  // The application's installation of the helper (installHelperTool with the controller's settings
  // and port, which shows its own failure): "cannot install helper tool" when it failed. Without
  // settings, the browser's answer.
  void installHelperTool(EErrorCode& status) override;
  // The list's own part: rows reloaded, every group expanded, the selection made the controller's.
  void layoutList();
  void updateStatus();
  // The activity pane (lines, progress bar and text, stop button, versions) drawn for the selected job.
  void updateInterface();
  // The running job's progress in the pane; a job whose state changed since the pane was drawn (a run
  // that started or moved on to its next phase) has the whole pane drawn again first, so a run shows its
  // progress bar and stop button from its start, not only after its end.
  void showProgress();
  void scrollBackupToSelected();

  // ---- mapping ----
  BackupOutwardsNode* itemWithBackupNode(CBackupOutward* job);
  CBackupOutward* backupNodeWithItem(void* item);

  // The status images by icon index (6: none).
  static const char* statusImage(int32_t index);

 private:
  BackupGroupItem* groupItem(const std::string& name);
  void fillComputerList();
  CBackupList* listOfGroup(const std::string& name);
  void forgetJob(CBackupOutward* job);
  void selectRowOfController();

  bool m_bAwaked = false;
  std::vector<std::string> m_computerList;  // group names; empty until asked, dropped by layoutList
  std::map<std::string, std::unique_ptr<BackupGroupItem>> m_groups;
  std::map<CBackupOutward*, std::unique_ptr<BackupOutwardsNode>> m_nodes;
  BackupOutwardsNode m_placeholder;  // the item of a row whose job cannot be found
  std::shared_ptr<ui::ISplitViewDelegate> m_splitConstraint;
  int32_t m_shownState = -1;  // the job state updateInterface drew last
};

// Registers the classes of the main window's left side and of the visual helpers (the backup list, its
// activity view, cells and outline, the attention toolbar item, the split-view constraints and the
// progress sheet). Main thread, before a layout that names them loads; more than once does no harm.
void registerBackupListClasses();
