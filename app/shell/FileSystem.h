// The file browser of the main window: the tree of the selected job's files (this computer's at the
// present time, a stored version's when one is chosen in the history pop-up) with five columns (name,
// status, modified, size, included), the search field that filters it, the history pop-up, and the
// log view below it. It is the outline's data source and delegate, the owner view of the browser
// model (CDPFileSystem) and its GUI worker, the backup-list controller's window (IBackupListWindow)
// and the target of the job commands of the File menu, the row's context menu and the toolbar.
//
// It holds no file data and no rules itself: rows come from the browser model, rules live in the
// selected job's match lists, and every rule edit goes through the controller (CDPBackupList). The
// check box and the exclusion commands work on "the list in use": the job's backup selection at the
// present time, its restore selection while a version is shown.
//
// Ownership: made by the main layout (or a test); attach() connects it to the application's
// controller and command pair, neither owned; both outlive the window. The window points the
// controller's m_pWindow and the command's owner at itself while it lives and takes both back when it
// goes, so a hand-back or a restore that ends later never reaches a window that is gone.
//
// While it shows the present time the tree follows the disk: the folder-change monitor
// (CMonitorFileSystem, m_monitor) watches the folders the model has listed and has them listed again at
// most every 2 seconds. It starts when the window wakes up or is attached (without one, the browser
// works as before), its watches follow every installed listing and every reset of the model, and it
// is released before the model goes.
//
// Threads: main thread only. The engine's feedbacks reach it through the command pair on the main
// thread (mainthreadhandoff.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CDPFileSystem.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CGuiWorker.h"
#include "app/shell/CMonitorFileSystem.h"
#include "app/shell/IOwnerView.h"
#include "app/ui/Controls.h"
#include "app/ui/Menu.h"
#include "app/ui/TableView.h"
#include "app/ui/Timer.h"
#include "engine/controller/IBackupListWindow.h"

class CDPBackupList;
class CMatchList;
class ExcludeFiles;
class Inspect;

class FileSystem : public ui::Object,
                   public IOwnerView,
                   public IBackupListWindow,
                   public ui::IOutlineViewDataSource,
                   public ui::ITableViewDelegate,
                   public ui::ITextFieldDelegate,
                   public ui::IUserInterfaceValidation {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // The class under its layout name "FileSystem"; before the first layout that names it.
  static void registerClasses();

  // The last window made (null once it went): the one the folder-change monitor reports to.
  static FileSystem* shareInstance();

  // The modifier flag of the Option key: backup: scans fully, verify: asks to repair.
  static constexpr uint32_t kOptionKeyMask = 0x80000;

  FileSystem();
  // Takes the controller's window and the command's owner back (when they are still this window),
  // stops the progress refresh and the worker.
  ~FileSystem() override;

  // Connects the window to the controller and the application's command pair: the controller's
  // window becomes this one, the command's owner too (the engine's feedbacks reach it so), and the
  // model's worker starts. The pair's hand-backs are what restored items are opened with; the pair
  // outlives the window.
  void attach(CDPBackupList* controller, CGuiCommand* appCommand);

  // ---- layout ----
  void awakeFromNib() override;

  // ---- outline data source and delegate ----
  int32_t numberOfChildrenOfItem(ui::OutlineView& outline, void* item) override;
  void* child(ui::OutlineView& outline, int32_t index, void* item) override;
  bool isItemExpandable(ui::OutlineView& outline, void* item) override;
  // A folder collapsed before its listing ended is left: the listing is cancelled and the rows read
  // so far dropped, so that opening it again lists it anew.
  void itemDidCollapse(ui::OutlineView& outline, void* item) override;
  // Columns "name", "status", "modified", "size", "included" ("1", "0", "-1"); others "".
  std::string objectValue(ui::OutlineView& outline, ui::TableColumn& column, void* item) override;
  void willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column, int32_t row) override;
  // A click on the tree's check box of a row: includeClicked: for that row, selected by the click.
  void checkCellClicked(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  void tableViewSelectionDidChange(ui::TableView& table) override;
  // The search field: its text becomes the tree's filter.
  void controlTextDidChange(ui::TextField& field) override;

  // The check box value of a node: 1 included, 0 not, -1 partly (rules below it say otherwise).
  // Refreshes the node's status text. 0 for a message row or without a job.
  int32_t includedValue(CDPFileSystemNode& node);
  // The node of an outline item (null for none or an item whose node left the model).
  static CDPFileSystemNode* nodeOfItem(void* item);
  // The node of the selected row, or null.
  CDPFileSystemNode* selectedNode();
  // Whether a row is selected and its item has a node.
  bool isItemSelected() { return selectedNode() != nullptr; }

  // ---- actions (sender ignored) ----
  void includeClicked(ui::Object* sender);
  void doubleClick(ui::Object* sender);
  void excludeItem(ui::Object* sender);
  void excludeWithExtention(ui::Object* sender);
  void excludePath(ui::Object* sender);
  void includePath(ui::Object* sender);
  void excludeCacheFiles(ui::Object* sender);
  void excludeLogsFiles(ui::Object* sender);
  void selectHistory(ui::Object* sender);
  void fileMenu(ui::Object* sender) { (void)sender; }
  void backup(ui::Object* sender);
  void backupFullScan(ui::Object* sender);
  void restore(ui::Object* sender);
  void verify(ui::Object* sender);
  void stop(ui::Object* sender);
  void options(ui::Object* sender);
  void openPath(ui::Object* sender);
  void restorePath(ui::Object* sender);
  // The selected job's report (layout "inspect", loaded anew each time) as a sheet on the tree's
  // window, run modally until its OK; without a selected job it shows no rows.
  void inspectBackup(ui::Object* sender);
  // The selected row's file in a version preview window of its own; nothing without a node.
  void previewVersions(ui::Object* sender);

  // ---- validation ----
  // Sets the titles of the exclusion items and answers whether the item is usable now.
  bool validateMenuItem(ui::MenuItem& item) override;
  bool validateToolbarItem(ui::ToolbarItem& item) override;

  // ---- IOwnerView ----
  void deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) override;
  void moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) override;
  void updateTreeNode(CDPFileSystemNode* node, bool reloadChilds) override;
  void expandTreeNode(CDPFileSystemNode* node) override;
  void commandReady(IAsyncGuiCommand* command) override;
  // Schedules the log and progress refresh 0.4 s ahead, unless one is scheduled already.
  void showProgress() override;
  // Selects the history pop-up's entry of the shown generation and refreshes its entries.
  void updateInterface(const TString& reason) override;

  // ---- IBackupListWindow ----
  // Points the model at what the controller's file tree now shows (when that changed), redraws the
  // tree and the pop-up.
  void updateLayout() override;
  // Replaces the log view's text; the view shows its end.
  void updateLog(const TString& text) override;
  // Every expanded row with a node, top to bottom, with its outline level.
  void saveExpandState(CExpandState& state) override;
  // The model's pending and running listings are cancelled and its tree emptied; the next
  // updateLayout points it at the controller's new tree.
  void cancelTreeCommands() override;
  void showOptionDialog(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) override;

  // The refresh that showProgress scheduled: takes the feedback's pending text and appends it to
  // the log in one insertion (or replaces the log when the job asks for it).
  void incrementShowProgress();

  // The exclude-files sheet for "/" and the home folders: fills the four choices and answers
  // whether the sheet was confirmed. Unset, showExcludeFiles below is asked.
  std::function<bool(bool& caches, bool& logs, bool& system, bool& trash)> m_showExcludeFiles;
  // Loads the layout "excludefiles", runs it modally as a sheet on the tree's window (alone when that
  // window is not on screen or carries a sheet) until its OK and answers the four boxes (a mixed box
  // counts as ticked). False, nothing chosen, when the layout cannot be loaded.
  bool showExcludeFiles(bool& caches, bool& logs, bool& system, bool& trash);
  // The modifier flags of the event that sent the action being handled (kOptionKeyMask).
  std::function<uint32_t()> m_modifierFlags;
  // Told after each log and progress refresh (the backup list's own progress display).
  std::function<void()> m_onProgressShown;

  // Outlets.
  ui::OutlineView* m_outlineView = nullptr;
  ui::ScrollView* m_textLogScroll = nullptr;
  ui::TextView* m_textLog = nullptr;
  ui::PopUpButton* m_historyCombobox = nullptr;
  ui::SearchField* m_searchField = nullptr;
  // The exclude-files sheet's window and controller (layout "excludefiles", loaded when it is shown).
  ui::Window* m_excludeFiles = nullptr;
  ExcludeFiles* m_excludeFilesDelegate = nullptr;
  // The report window and its controller (layout "inspect", loaded when it is shown).
  ui::Window* m_inspectBackup = nullptr;
  Inspect* m_inspectBackupDelegate = nullptr;

  // The folder of the application's resources, where "excludeSystem.txt" lies.
  TString m_resourceFolder;
  // The path of the single top-level row (empty: this computer's top level) and where this
  // computer's top level finds its volumes; tests narrow both.
  TString m_rootPath;
  SComputerSources m_sources;

  // Height of a log line in points, for the log's scrolling.
  static constexpr double kLogLineHeight = 14;
  // The model and its worker (the model after the worker: it cancels the worker's listings as it
  // goes).
  CGuiCommand m_command;
  CGuiWorker m_worker{&m_command};
  CDPFileSystem m_model;
  // After the model: released (in the destructor) before the model goes.
  CMonitorFileSystem m_monitor;

 private:
  struct SItem;
  CMatchList* listInUse();
  // Whether the tree at the path holds rules below it (for "/" or "": any rule).
  static bool hasRulesBelow(const CMatchList& list, bool include, const TString& path);
  void reloadTree();
  void bindModel();
  void startMonitor();
  void applyExclusionLists(bool caches, bool logs, bool system, bool trash);
  void restoreInto(bool reveal);
  void appendLog(const std::string& text);
  void resizeLog();
  void detachItems(CDPFileSystemNodeArray& nodes);
  uint32_t modifierFlags() const { return m_modifierFlags ? m_modifierFlags() : 0; }

  CDPBackupList* m_controller = nullptr;  // not owned
  CGuiCommand* m_appCommand = nullptr;    // not owned; outlives the window
  size_t m_textLogEnd = 0;                // the end of the text this window put into the log
  bool m_showProgressCalled = true;
  bool m_rebindModel = true;
  bool m_bAwaked = false;
  std::shared_ptr<ui::Timer> m_progressTimer;
  // Items of nodes that left the model stay (their node cleared) until the window goes, so the
  // outline never holds an address that a new item could take.
  std::vector<TDPFileSystemItem> m_released;
};
