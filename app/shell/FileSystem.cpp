/*
 * Runs the file browser: an outline of the computer or of a stored version, check boxes that edit
 * the job's rules, the job commands, the version box and the log. attach connects the controller
 * and starts the worker and the monitor; the model is bound later, when m_rebindModel is set and
 * the outline or updateLayout needs it. The outline knows nodes through SItem handles, which the
 * model's messages detach or point at new nodes. Rule edits change the list from listInUse, then
 * apply and save it. Log messages are gathered by a one-shot timer.
 */
#include "app/shell/FileSystem.h"

#include <time.h>

#include <algorithm>

#include "app/shell/COpenPathAction.h"
#include "app/shell/CSelectInFileViewerAction.h"
#include "app/shell/CUserFeedback.h"
#include "app/shell/ExcludeFiles.h"
#include "app/shell/FilePreview.h"
#include "app/shell/Inspect.h"
#include "app/shell/Options.h"
#include "app/shell/Restore.h"
#include "app/shell/IAppHandBacks.h"
#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/messageboxes.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/controller/CExpandState.h"
#include "engine/records/SContinue.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/pathutil.h"
#include "foundation/patterns.h"
#include "foundation/storageurl.h"
#include "foundation/textutil.h"
#include "foundation/timeutil.h"
#include "foundation/tracelog.h"
#include "platform/paths.h"

namespace {

// The instance constructed last. The destructor clears it only while it still points to the object
// being destroyed, so an older browser that goes away does not hide a newer one.
FileSystem* g_sharedInstance = nullptr;

std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }
// Built from bytes and a length, so the text is not cut at a zero byte; the length has to fit 32
// bits.
TString tstring(const std::string& value) { return TString::fromBytes(value.data(), static_cast<int32_t>(value.size())); }

// "%.2i %s %i %.2i:%.2i:%.2i" in local time, as every list of the windows writes dates.
std::string dateText(int64_t seconds) {
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  const time_t value = static_cast<time_t>(seconds);
  struct tm local {};
  // A time that cannot be converted gives an empty text. Otherwise tm_mon counts from 0 and
  // tm_year from 1900: day 5, month 2, year 124, 9:07:03 becomes "05 March 2024 09:07:03".
  if (!localtime_r(&value, &local)) return std::string();
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.2i %s %i %.2i:%.2i:%.2i", local.tm_mday, kMonths[local.tm_mon % 12],
           local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

// Counts line breaks plus one, so an empty text has 1 line and "a\nb\n" has 3: the empty line
// after the last break counts too.
size_t lineCount(const std::string& value) { return static_cast<size_t>(std::count(value.begin(), value.end(), '\n')) + 1; }

}  // namespace

// The outline item of a node: the node holds it, the outline compares it by address.
struct FileSystem::SItem : IDPFileSystemItem {
  // An item can outlive its node. detachItems then sets m_node to null, and moveDPFileSystemNode
  // points it at another node, so code that gets an item from the outline goes through nodeOfItem
  // and tests the answer.
  explicit SItem(CDPFileSystemNode* node) : m_node(node) {}
  CDPFileSystemNode* m_node;
};

const ui::ClassInfo& FileSystem::staticClassInfo() {
  // Built once, on the first call. The action strings are a contract: validateMenuItem compares
  // the same texts and awakeFromNib sets "doubleClick:" by name, so a renamed action has to change
  // in those places as well.
  static const ui::ClassInfo info = ui::ClassBuilder<FileSystem>("FileSystem", &ui::Object::staticClassInfo())
                                        .outlet("m_outlineView", &FileSystem::m_outlineView)
                                        .outlet("m_textLogScroll", &FileSystem::m_textLogScroll)
                                        .outlet("m_textLog", &FileSystem::m_textLog)
                                        .outlet("m_historyCombobox", &FileSystem::m_historyCombobox)
                                        .outlet("m_searchField", &FileSystem::m_searchField)
                                        .outlet("m_excludeFiles", &FileSystem::m_excludeFiles)
                                        .outlet("m_excludeFilesDelegate", &FileSystem::m_excludeFilesDelegate)
                                        .outlet("m_inspectBackup", &FileSystem::m_inspectBackup)
                                        .outlet("m_inspectBackupDelegate", &FileSystem::m_inspectBackupDelegate)
                                        .action("includeClicked:", &FileSystem::includeClicked)
                                        .action("doubleClick:", &FileSystem::doubleClick)
                                        .action("excludeItem:", &FileSystem::excludeItem)
                                        .action("excludeWithExtention:", &FileSystem::excludeWithExtention)
                                        .action("excludePath:", &FileSystem::excludePath)
                                        .action("includePath:", &FileSystem::includePath)
                                        .action("excludeCacheFiles:", &FileSystem::excludeCacheFiles)
                                        .action("excludeLogsFiles:", &FileSystem::excludeLogsFiles)
                                        .action("selectHistory:", &FileSystem::selectHistory)
                                        .action("fileMenu:", &FileSystem::fileMenu)
                                        .action("backup:", &FileSystem::backup)
                                        .action("backupFullScan:", &FileSystem::backupFullScan)
                                        .action("restore:", &FileSystem::restore)
                                        .action("verify:", &FileSystem::verify)
                                        .action("stop:", &FileSystem::stop)
                                        .action("options:", &FileSystem::options)
                                        .action("openPath:", &FileSystem::openPath)
                                        .action("restorePath:", &FileSystem::restorePath)
                                        .action("inspectBackup:", &FileSystem::inspectBackup)
                                        .action("previewVersions:", &FileSystem::previewVersions)
                                        .build();
  return info;
}

// Has to run before a layout that names these classes is loaded. showExcludeFiles and
// inspectBackup call it each time they load one, so registering a class again must stay possible.
void FileSystem::registerClasses() {
  ui::registerClass(staticClassInfo());
  ui::registerClass(ExcludeFiles::staticClassInfo());
  Inspect::registerClasses();
  FilePreview::registerClasses();
}

FileSystem* FileSystem::shareInstance() { return g_sharedInstance; }

// Wires the command object and the model to this browser, but starts nothing: the worker waits for
// attach, and the monitor for attach or awakeFromNib.
FileSystem::FileSystem() {
  m_command.owner = this;
  m_model.m_worker = &m_worker;
  m_model.m_command = &m_command;
  m_resourceFolder = TString(platform::resolveFixedPath("/usr/share/tessaly").c_str());
  g_sharedInstance = this;
}

// Cuts the ways back to this object before its members go. The timer's callback holds a raw this,
// so it is invalidated; the controller gets the headless window in place of this one, and the
// command loses its owner. Both are changed only while they still point here, because another
// window may have taken them over. The monitor, which was started on m_model, is released before
// the worker stops.
FileSystem::~FileSystem() {
  if (g_sharedInstance == this) g_sharedInstance = nullptr;
  if (m_progressTimer) m_progressTimer->invalidate();
  if (m_controller && m_controller->m_pWindow == static_cast<IBackupListWindow*>(this))
    m_controller->m_pWindow = headlessBackupListWindow();
  if (m_appCommand && m_appCommand->owner == static_cast<IOwnerView*>(this)) m_appCommand->owner = nullptr;
  m_monitor.release();
  m_worker.stop();
}

// Either pointer may be null; the controller and the command are then simply not linked back. The
// tree is not built here: m_rebindModel leaves that to bindModel, which runs when the outline next
// asks for children or updateLayout is called. A second attach keeps a running worker.
void FileSystem::attach(CDPBackupList* controller, CGuiCommand* appCommand) {
  m_controller = controller;
  m_appCommand = appCommand;
  if (appCommand) {
    appCommand->owner = this;
    m_command.app = appCommand->app;
  }
  if (controller) controller->m_pWindow = this;
  m_model.m_rootPath = m_rootPath;
  m_model.m_sources = m_sources;
  if (!m_worker.isRunning()) m_worker.start();
  m_rebindModel = true;
  startMonitor();
}

// Called from both attach and awakeFromNib, whichever comes first; the running test makes the
// later call do nothing. After a failed start the next call tries again.
void FileSystem::startMonitor() {
  if (m_monitor.isRunning()) return;
  EErrorCode status;
  m_monitor.start(&m_model, status);
  // Without the monitor the tree still works; it only stops following the disk by itself.
  if (status.isFailure()) logMessage(kTraceNote, "%s", status.m_message.c_str());
  else m_monitor.syncWatches();
}

void FileSystem::awakeFromNib() {
  // A repeated call returns here, so the delegates and the double-click action are set once. The
  // flag is set before the set-up, which also covers a call that arrives during it.
  if (m_bAwaked) return;
  m_bAwaked = true;
  if (m_outlineView) {
    m_outlineView->setOutlineDataSource(this);
    m_outlineView->setDelegate(this);
    m_outlineView->setTarget(this);
    m_outlineView->setDoubleAction("doubleClick:");
  }
  if (m_searchField) m_searchField->setDelegate(this);
  if (m_textLog) m_textLog->setEditable(false);
  startMonitor();
}

// ---- the model ----------------------------------------------------------------------------------

CDPFileSystemNode* FileSystem::nodeOfItem(void* item) { return item ? static_cast<SItem*>(item)->m_node : nullptr; }

// Null has three causes: no outline, no selected row, or a selected item whose node has been
// detached. Callers treat them alike, except validateMenuItem, which tells the last one apart by
// the row.
CDPFileSystemNode* FileSystem::selectedNode() {
  if (!m_outlineView) return nullptr;
  const int32_t row = m_outlineView->selectedRow();
  return row < 0 ? nullptr : nodeOfItem(m_outlineView->itemAtRow(row));
}

void FileSystem::bindModel() {
  // The flag is cleared first, and the model is emptied before the tests below, so with no
  // controller or nothing to show the tree stays empty and the old folders lose their watches. The
  // call is not repeated until something sets the flag again.
  m_rebindModel = false;
  m_model.reset();
  m_monitor.syncWatches();
  if (!m_controller) return;
  const SFileTreeState& tree = m_controller->m_fileTree;
  if (!tree.showsSomething()) return;
  m_model.m_rootPath = m_rootPath;
  m_model.m_sources = m_sources;
  m_model.m_rootTitle = tree.m_rootName;
  if (tree.m_fileSystem) m_model.m_fileSystem.attach(tree.m_fileSystem->clone());
  // A version is listed through a view of its own: the listing runs on the worker, and opening the
  // job's storage there would replace the storage the controller's view of the version reads.
  if (tree.m_historyList && tree.m_historyGeneration != -1)
    m_model.m_fileSystem.attach(m_controller->m_historyFileSystem.clone());
  m_model.m_backupList = tree.m_historyList;
  m_model.m_backupName = tree.m_historyJob;
  m_model.m_generation = tree.m_historyGeneration;
  m_model.setFilter(tree.m_filter, tree.m_showHidden, tree.m_showFavorites);
  // The folders' expand state is kept per job, under the job's name in escaped hex form. A failure
  // to load it is not reported; the tree is then shown without it.
  if (m_controller->m_selectedBackup) {
    EErrorCode status;
    m_model.loadExpandState(escapeNameHex(m_controller->m_selectedBackup->m_name), status);
  }
}

// Empties the model at once and leaves the new binding for later. The watches are synchronised
// straight after the reset, because the folders they belonged to are no longer in the model.
void FileSystem::cancelTreeCommands() {
  m_model.reset();
  m_monitor.syncWatches();
  m_rebindModel = true;
}

void FileSystem::reloadTree() {
  if (m_outlineView) m_outlineView->reloadData();
}

int32_t FileSystem::numberOfChildrenOfItem(ui::OutlineView&, void* item) {
  // The outline's first question after a change lands here, so this is where a pending rebind is
  // caught up. It has to happen before the model is asked for its rows.
  if (m_rebindModel) bindModel();
  if (!m_controller || !m_controller->m_fileTree.showsSomething()) return 0;
  // A null node means the top level to the model. Without this test an item whose node was
  // detached would answer with the number of top-level rows, as if the whole tree hung below it.
  if (item && !nodeOfItem(item)) return 0;
  return static_cast<int32_t>(m_model.children(nodeOfItem(item)).size());
}

void* FileSystem::child(ui::OutlineView&, int32_t index, void* item) {
  if (!m_controller || !m_controller->m_fileTree.showsSomething()) return nullptr;
  const std::vector<CDPFileSystemNode*>& rows = m_model.children(nodeOfItem(item));
  // The outline may still ask by an older count after the listing has changed, so an index outside
  // the present rows answers null.
  if (index < 0 || static_cast<size_t>(index) >= rows.size()) return nullptr;
  CDPFileSystemNode* node = rows[static_cast<size_t>(index)];
  // The item is made when the row is first asked for and then reused. The outline tells rows apart
  // by address, so a new item on each call would lose the row's expansion and selection. The node
  // keeps ownership; the outline gets a bare pointer.
  if (!node->m_item) node->m_item = std::make_shared<SItem>(node);
  return node->m_item.get();
}

bool FileSystem::isItemExpandable(ui::OutlineView&, void* item) {
  CDPFileSystemNode* node = nodeOfItem(item);
  // A message row stands in the tree as text and cannot be opened. A link that leads to a folder
  // can, like the folder itself.
  return node && !node->m_message && (node->isFolder() || node->m_linkToFolder);
}

void FileSystem::itemDidCollapse(ui::OutlineView&, void* item) {
  // The folder is no longer listed: the monitor stops watching it.
  if (m_model.cancelListing(nodeOfItem(item))) m_monitor.syncWatches();
}

// Answers a cell by the column's identifier. The order matters: a message row still gets its title
// and a box value of 0, and is then cut off before the status, date and size, which it does not
// have. The box value travels as text, "-1", "0" or "1" from includedValue. An unknown column
// gives an empty text.
std::string FileSystem::objectValue(ui::OutlineView&, ui::TableColumn& column, void* item) {
  CDPFileSystemNode* node = nodeOfItem(item);
  if (!node) return std::string();
  const std::string& id = column.m_identifier;
  if (id == "name") return text(node->m_title);
  if (id == "included") return std::to_string(includedValue(*node));
  if (node->m_message) return std::string();
  if (id == "status") return text(node->m_status);
  // A version keeps no time for the computer's own row (its "/" has time 0): no date, not the epoch's.
  if (id == "modified") return !node->m_parent && node->m_stat.mtime == 0 ? std::string() : dateText(node->m_stat.mtime);
  if (id == "size")
    return node->isFolder() || node->m_stat.size < 0 ? std::string("--") : text(sizeText(node->m_stat.size));
  return std::string();
}

void FileSystem::willDisplayCell(ui::TableView&, ui::Cell& cell, ui::TableColumn& column, int32_t row) {
  if (!m_outlineView) return;
  CDPFileSystemNode* node = nodeOfItem(m_outlineView->itemAtRow(row));
  if (!node) return;
  // Message rows are disabled in every column. The check box is also disabled where the controller
  // does not match the path; includeClicked makes the same test again, because the double click
  // and the menu reach it without passing this cell.
  cell.m_enabled = !node->m_message;
  if (column.m_identifier == "included" && cell.m_enabled)
    cell.m_enabled = m_controller && m_controller->isPathMatched(node->path());
}

// The tree's check box: the click has selected its row, which includeClicked: works on.
void FileSystem::checkCellClicked(ui::TableView&, ui::TableColumn& column, int32_t) {
  if (column.m_identifier == "included") includeClicked(nullptr);
}

void FileSystem::tableViewSelectionDidChange(ui::TableView&) {
  if (m_controller) m_controller->m_submitReport.addUserAction("outlineview=selectiondidchange");
}

void FileSystem::controlTextDidChange(ui::TextField& field) {
  // Other text fields may share this delegate, so only the search field counts. The filter goes to
  // the controller, to its tree state and to the model: bindModel later reads it from the tree
  // state, and a copy missing there would undo the filter at the next rebind.
  if (&field != m_searchField || !m_controller) return;
  m_controller->m_nameFilter = tstring(field.stringValue());
  m_controller->m_fileTree.m_filter = m_controller->m_nameFilter;
  m_model.setFilter(m_controller->m_nameFilter, m_controller->m_fileTree.m_showHidden,
                    m_controller->m_fileTree.m_showFavorites);
  updateLayout();
}

// ---- rules --------------------------------------------------------------------------------------

CMatchList* FileSystem::listInUse() {
  // Generation -1 is the computer itself, whose ticks choose what is backed up; another generation
  // is a stored version, whose ticks choose what is restored. The answer is null only without a
  // selected job, so callers that dereference it test the job first.
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (!job) return nullptr;
  return m_controller->m_selectedGeneration == -1 ? &job->m_backupSelection : &job->m_restoreSelection;
}

// Tells whether the include or the exclude tree has something at or below the path. For the root,
// given as "" or "/", a match-all flag or any item or folder is enough; for another path the tree
// must know a folder of that path.
bool FileSystem::hasRulesBelow(const CMatchList& list, bool include, const TString& path) {
  const CMatchTree& tree = include ? list.m_include : list.m_exclude;
  if (path.isEmpty() || path == "/") return tree.m_matchAll || !tree.m_folder.m_items.isEmpty() || !tree.m_folder.m_folders.isEmpty();
  return tree.folderWithPath(path) != nullptr;
}

// Gives the check box state: 1 for included, 0 for not included, -1 for mixed. An included /data
// for which the exclude tree holds a folder shows -1, and without one 1. A /data that is not
// included but has include rules below shows -1 as well, otherwise 0. Include rules below count
// only once the devices are ready. Inclusion takes two tests, the rules and then the device.
int32_t FileSystem::includedValue(CDPFileSystemNode& node) {
  if (node.m_message || !m_controller || !m_controller->m_selectedBackup) return 0;
  m_controller->initMatchLists();
  CMatchList* list = listInUse();
  const TString path = node.path();
  int32_t pattern = -1;
  bool included = list->isPathIncluded(path, node.m_stat, node.m_status, pattern);
  if (included) included = list->m_include.isOnIncludedDevice(path, node.m_stat, node.m_status);
  if (included) return hasRulesBelow(*list, false, path) ? -1 : 1;
  return list->m_include.m_devicesReady && hasRulesBelow(*list, true, path) ? -1 : 0;
}

// Toggles the selected item in one of three ways, tried in this order: an item held out by a
// pattern offers to remove the pattern; an excluded folder with included items below offers to
// drop those; anything else flips its own rule. The first two ask and return, changing nothing
// when the user declines. The tree is reloaded on each path after a node was found, which also
// puts back a box the click has altered.
void FileSystem::includeClicked(ui::Object*) {
  CDPFileSystemNode* node = selectedNode();
  if (!node) return;
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  const TString path = node->path();
  if (!job || node->m_message || !m_controller->isPathMatched(path)) {
    reloadTree();
    return;
  }
  m_controller->initMatchLists();
  CMatchList& list = *listInUse();
  m_controller->m_submitReport.addUserAction("itemclicked %s", path.c_str());
  int32_t pattern = -1;
  bool included = list.isPathIncluded(path, node->m_stat, node->m_status, pattern);
  // An excluding pattern is handled before the path rules, since adding an include rule would not
  // lift it. The index is checked against the list before use, as -1 means that no pattern
  // matched.
  if (pattern != -1 && static_cast<uint64_t>(pattern) < list.m_patterns.count()) {
    const TString rule = list.m_patterns[static_cast<uint64_t>(pattern)];
    const TString question(
        "Item %s excluded by matching %s pattern. To include this item you must remove this pattern. Other items "
        "matching this pattern will also be included",
        lastPathComponent(path).c_str(), rule.c_str());
    if (askQuestion(TString("Remove exclude pattern %s", rule.c_str()), question, TString("Remove"))) {
      list.m_patterns.removeAt(static_cast<uint64_t>(pattern));
      m_controller->initMatchListsAndRun(job);
      m_controller->saveBackupLists();
    }
    reloadTree();
    return;
  }
  // The same second test as in includedValue, so that the click acts on the state the box shows. A
  // path on a device that is not included counts as not included here.
  if (included) included = list.m_include.isOnIncludedDevice(path, node->m_stat, node->m_status);
  // The box shows mixed although the folder itself is not included: something below it is. The
  // click then means taking the rest out, which affects many items at once, so it asks first.
  if (!included && list.m_include.m_devicesReady && hasRulesBelow(list, true, path)) {
    const TString shortPath = abbreviatePath(path, 2);
    if (askQuestion(TString("Exclude \"%s\" from backup", shortPath.c_str()),
                    TString("Would you like to exclude \"%s\" from backup? All subfolders and files inside will be "
                            "excluded. Folders and files already inside the backup will not be deleted",
                            shortPath.c_str()),
                    TString("Exclude"))) {
      list.m_include.removePath(withTrailingSlash(path));
      list.m_exclude.removePath(withTrailingSlash(path));
      m_controller->initMatchListsAndRun(job);
      m_controller->saveBackupLists();
    }
    reloadTree();
    return;
  }
  if (included) {
    // An included item with a rule of its own just loses that rule. Without one its inclusion
    // comes from a folder above, so an exclude rule is needed: with /data included, unticking
    // /data/tmp adds /data/tmp to the exclude tree. The other branch mirrors this. Clearing
    // m_devicesReady marks the changed tree's device data as out of date.
    if (!list.m_include.removeOwnRule(path)) {
      list.m_exclude.addPath(path).m_value = -1;
      list.m_exclude.m_devicesReady = false;
    }
    list.m_include.removePath(path);
    list.m_exclude.removePath(path);
  } else if (!list.m_exclude.removeOwnRule(path)) {
    list.m_include.addPath(path).m_value = -1;
    list.m_include.m_devicesReady = false;
  }
  // The whole disk or a home folder: the exclusion lists for such places are offered.
  const bool wholeDisk = !included && (path.isEmpty() || path == "/");
  const TString users(platform::resolveFixedPath(m_controller->m_usersFolder.c_str()).c_str());
  // The parent is compared, not the path itself: with a users folder of /home, /home/user matches
  // and /home/user/Documents does not.
  if (wholeDisk || parentFolder(path) == users) {
    // m_showExcludeFiles, when set, answers in place of the sheet. A false answer leaves the lists
    // alone; the click's own rule change is kept and saved below either way.
    bool caches = false, logs = false, system = false, trash = false;
    if (m_showExcludeFiles ? m_showExcludeFiles(caches, logs, system, trash)
                           : showExcludeFiles(caches, logs, system, trash))
      applyExclusionLists(caches, logs, system, trash);
  }
  m_controller->initMatchListsAndRun(job);
  m_controller->saveBackupLists();
  reloadTree();
}

// Shows the sheet and blocks in a nested run until OK ends it. The four answers are cleared first,
// so a false return leaves them all false. The layout is loaded with this browser as owner, which
// is how m_excludeFiles and m_excludeFilesDelegate get filled.
bool FileSystem::showExcludeFiles(bool& caches, bool& logs, bool& system, bool& trash) {
  caches = logs = system = trash = false;
  ui::Application* app = ui::Application::shared();
  if (!app) return false;
  registerClasses();
  EErrorCode status;
  if (!loadNibNamed("excludefiles", this, nullptr, status) || !m_excludeFiles || !m_excludeFilesDelegate) {
    logMessage(kTraceFailure, "cannot load the exclude-files sheet: %s", status.m_message.c_str());
    return false;
  }
  // The run below handles events of all sorts; these two pointers keep the controller and the
  // window alive until the boxes have been read and the sheet is hidden.
  std::shared_ptr<ui::Object> keep = m_excludeFilesDelegate->shared_from_this();
  std::shared_ptr<ui::Object> keepWindow = m_excludeFiles->shared_from_this();
  ui::Window& sheet = *m_excludeFiles;
  ui::Window* parent = m_outlineView ? m_outlineView->window() : nullptr;
  // A sheet needs a visible parent that has no sheet yet. Otherwise the same window runs as a
  // modal window of its own, and endSheet is skipped to match.
  const bool onWindow = parent && parent->isVisible() && !parent->attachedSheet();
  if (onWindow) app->beginSheet(sheet, *parent, nullptr);
  app->runModalForWindow(sheet);
  if (onWindow) app->endSheet(sheet, 0);
  // Read after the run has ended, when the boxes hold the user's final choice, and before the
  // window is put away.
  m_excludeFilesDelegate->excludeCache(caches, logs, system, trash);
  sheet.orderOut();
  return true;
}

// Adds the chosen ready-made lists through the controller, which must not be null; includeClicked
// has tested it. Caches and logs come from the controller, system files from a text file in the
// resource folder and trash from the paths below. A system list that cannot be read is reported
// and does not stop the trash list.
void FileSystem::applyExclusionLists(bool caches, bool logs, bool system, bool trash) {
  if (caches) m_controller->addSystemExcludes();
  if (logs) m_controller->addLogExcludes();
  if (system) {
    const TString file = appendPath(m_resourceFolder, TString("excludeSystem.txt"));
    CBaseFileSystem* local = CLocalFileSystem::instance();
    EErrorCode status;
    SNode stat;
    bool exists = false;
    TString data;
    // A missing file is not a failure of statNode itself, so it is turned into one here. The
    // following steps run only while the status is a success.
    local->statNode(file, stat, exists, status);
    if (status.isSuccess() && !exists) status.setFailuref("%s does not exist", file.c_str());
    int32_t handle = -1;
    if (status.isSuccess()) local->openFile(file, true, false, false, false, -1, handle, status);
    if (status.isSuccess()) {
      bool end = false;
      // Reads blocks of at most 1 << 20 = 1048576 bytes until the size from statNode is reached.
      // When blocks come back full, 2500000 bytes take three reads: 1048576, 1048576 and 402848.
      // The end flag stops the loop when the file has become shorter in the meantime.
      while (status.isSuccess() && !end && data.length() < stat.size)
        local->readFile(handle, static_cast<int32_t>(std::min<int64_t>(stat.size - data.length(), 1 << 20)), data, end,
                        status);
      // Closing gets a status of its own, so it cannot overwrite the reason of a failed read, and
      // a list that was read in full is still used when closing fails.
      EErrorCode closing;
      local->closeFile(handle, false, closing);
    }
    if (status.isFailure()) {
      if (!status.m_message.startsWith("cannot read file, ")) status.addPrefix("cannot read file, ");
      showMessage(TString("cannot system exclude list"), status.m_message);
    } else {
      array<TString> lines;
      linesWithText(data, lines, true);
      array<TString> paths;
      // Blank lines are dropped, so the file may use them as spacing without adding empty rules.
      for (const TString& line : lines)
        if (!line.isEmpty()) paths.add(line);
      m_controller->addExcludeList(paths);
    }
  }
  if (trash) {
    array<TString> paths;
    for (const char* path : {"~/.Trash", "/.Trash", "~/.Trashes", "/.Trashes", "/lost+found"}) paths.add(TString(path));
    m_controller->addExcludeList(paths);
  }
}

// A double click on a row does what a click on its check box does.
void FileSystem::doubleClick(ui::Object* sender) { includeClicked(sender); }

void FileSystem::excludeItem(ui::Object*) {
  CDPFileSystemNode* node = selectedNode();
  if (!node) return;
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (!job) {
    reloadTree();
    return;
  }
  m_controller->initMatchLists();
  // The rule is made from the bare name, not the path, so it reaches items of that name elsewhere
  // too. It joins the patterns that includeClicked offers to remove again.
  const TString name = lastPathComponent(node->m_name);
  m_controller->m_submitReport.addUserAction("excludeitem %s", name.c_str());
  listInUse()->appendRulePath(name, node->m_stat.type);
  m_controller->initMatchListsAndRun(job);
  m_controller->saveBackupLists();
  updateLayout();
}

void FileSystem::excludeWithExtention(ui::Object*) {
  CDPFileSystemNode* node = selectedNode();
  if (!node) return;
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  const TString extension = pathExtension(node->m_name);
  // A name without an extension would give the pattern "*.", so nothing is added and the tree is
  // only redrawn.
  if (!job || extension.isEmpty()) {
    reloadTree();
    return;
  }
  m_controller->initMatchLists();
  // For "report.txt" the pattern is "*.txt". The extension is passed as an argument and not as
  // part of the format, so a percent sign in it does no harm.
  const TString pattern("*.%s", extension.c_str());
  m_controller->m_submitReport.addUserAction("excludeitemext %s", pattern.c_str());
  listInUse()->appendRulePath(pattern, node->m_stat.type);
  m_controller->initMatchListsAndRun(job);
  m_controller->saveBackupLists();
  updateLayout();
}

// This action and includePath: both toggle; neither forces a direction. What keeps them true to
// their names is validateMenuItem, which enables this one for an included item and the other for
// one that is not.
void FileSystem::excludePath(ui::Object* sender) {
  includeClicked(sender);
  reloadTree();
}

void FileSystem::includePath(ui::Object* sender) {
  includeClicked(sender);
  reloadTree();
}

void FileSystem::excludeCacheFiles(ui::Object*) {
  if (m_controller) m_controller->addSystemExcludes();
  reloadTree();
}

void FileSystem::excludeLogsFiles(ui::Object*) {
  if (m_controller) m_controller->addLogExcludes();
  reloadTree();
}

void FileSystem::selectHistory(ui::Object*) {
  if (!m_controller || !m_historyCombobox) return;
  // The index counts the entries as updateInterface filled them in, including the extra first
  // entry of a local list, so the controller has to read it by the same order.
  const int32_t index = m_historyCombobox->indexOfSelectedItem();
  m_controller->m_submitReport.addUserAction("selecthistory=%i", index);
  m_controller->selectBackup(-2, index);
}

// ---- job actions --------------------------------------------------------------------------------

void FileSystem::backup(ui::Object*) {
  // With the Option key held, this is the same call as backupFullScan: makes.
  if (m_controller) m_controller->backupNow((modifierFlags() & kOptionKeyMask) != 0);
}

void FileSystem::backupFullScan(ui::Object*) {
  if (m_controller) m_controller->backupNow(true);
}

// Restores the selected job, either by going on with an interrupted restore or by asking for a
// version and a folder. The continue record is looked for first; if it loads and the user agrees,
// it supplies both. A problem with the record is reported but does not prevent a new restore.
void FileSystem::restore(ui::Object*) {
  CBackupOutward* selected = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (!selected) return;
  // stop: sets this flag on the shared feedback; left set, it would tell the new run to stop as
  // well.
  m_controller->m_pUserFeedback->setStopped(false);
  // An interrupted restore of the job leaves its continue record: where and which version it restored.
  EErrorCode status;
  SContinue record;
  bool loaded = false;
  TString path = continueFilePath(operationRestore, selected->m_name);
  // The record is read through the local file system, so a path that cannot be normalised or that
  // has a URL scheme is refused before it is tried.
  if (!normalizeStoragePath(path) || !urlScheme(path).isEmpty()) {
    status.setFailuref("cannot load settings %s, path is not valid", path.c_str());
  } else {
    bool isFile = false;
    selected->m_localFileSystem.isFileExist(path, isFile, status);
    // No file is the ordinary case: the status stays a success, loaded stays false and the user
    // sees neither a message nor a question.
    if (status.isSuccess() && isFile) {
      SEncryptionParams params;
      SSha256 sha;
      COperationFeedback quiet;
      record.deserialize(false, path, params, sha, &selected->m_localFileSystem, &g_calculate, &quiet, status);
      loaded = status.isSuccess();
    }
  }
  if (status.isFailure()) showMessage(TString("cannot check continue status"), status.m_message);
  bool continuing = false;
  if (loaded)
    continuing = askQuestion(TString("Would you like to continue the previous restore?"),
                             TString("An error occurred during the previous restore attempt. You may continue from the "
                                     "point at which the operation was stopped."),
                             TString("Continue")) != 0;
  // The job is looked up again by name in the list it belongs to, since that list starts the
  // restore and the options have to be set on its job.
  CBackupList* list = m_controller->backupListOfItem(selected);
  EErrorCode found;
  CBackupOutward* job = list ? list->backupWithName(selected->m_name, found) : nullptr;
  if (!job) {
    showErrorAndExit(TString("cannot provide backup"),
                     TString("cannot provide backup, error: %s (%i)", found.m_message.c_str(), static_cast<int>(found.m_level)));
    return;
  }
  m_controller->m_submitReport.addUserAction("restore");
  SRestoreOption& option = job->m_option.m_restoreOption;
  if (continuing) {
    // Target and version must come from the record together: the restore goes on in the same
    // folder with the same version, whatever the browser shows now.
    option.m_target = record.m_option.m_restoreOption.m_target;
    option.m_generation = record.m_option.m_restoreOption.m_generation;
  } else {
    // A new restore: the restore window on the browser's window picks the version (the one shown, when
    // a version is shown) and an empty folder; the items ticked in that version are what it restores.
    TString location;
    int64_t generation = -1;
    ui::Window* parent = m_outlineView ? m_outlineView->window() : nullptr;
    // Cancelling returns here, before the job's restore options are touched.
    if (!runRestoreSheet(parent, *job, m_controller->m_selectedGeneration, location, generation)) return;
    option.m_target = location;
    option.m_generation = generation;
  }
  EErrorCode started;
  // The action copies its path from the option, so it is made after the target has been settled in
  // one of the two branches above.
  list->startRestore(job->m_name, new COpenPathAction(option.m_target, m_appCommand), started);
  if (started.isFailure()) showMessage(TString("cannot restore"), started.m_message);
}

void FileSystem::verify(ui::Object*) {
  // The key is read at the start, before a question box can run and the user lets go of it.
  const bool option = (modifierFlags() & kOptionKeyMask) != 0;
  CBackupOutward* selected = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (!selected) return;
  m_controller->m_pUserFeedback->setStopped(false);
  CBackupList* local = m_controller->localList();
  // Without a local list that has a storage the command ends silently, whichever list the selected
  // job belongs to.
  if (!local || local->m_storages.m_storages.isEmpty()) return;
  m_controller->m_submitReport.addUserAction("verify");
  bool repair = false;
  if (option)
    repair = askQuestion(TString("Do you want to perform a restore?"),
                         TString("Do you want to perform backup storage restore? During backup storage restore broken "
                                 "nodes will be restored. This may take few hours on big backups."),
                         TString("Restore")) != 0;
  CBackupList* list = m_controller->backupListOfItem(selected);
  EErrorCode status;
  CBackupOutward* job = list ? list->backupWithName(selected->m_name, status) : nullptr;
  if (job) {
    // Set on each run, so a repair chosen last time does not carry over to a plain verify.
    job->m_option.m_verifyOption.m_brepair = repair;
    // Earlier work is cleared first, then the verify is entered as the user's own request, then
    // the list is told to start. The braces end the lock before startScheduledWork, which may need
    // the same lock.
    list->clearScheduledWork(status);
    {
      CTyLockGuard guard(job->m_schedule.m_lock);
      job->m_schedule.m_backupFailures = -1;
      job->m_schedule.m_verifyFailures = -1;
      job->m_pPendingCompletion = nullptr;
      job->m_scheduledWork = schedule_verify;
      job->m_initiator = "User";
    }
    list->startScheduledWork(status);
  }
  if (status.isFailure()) showMessage(TString("cannot create backup"), status.m_message);
}

void FileSystem::stop(ui::Object*) {
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (!job) return;
  m_controller->m_submitReport.addUserAction("stop");
  job->m_scheduledWork = schedule_nothing;
  // Asks the running work to stop; it does not wait for it. restore: and verify: clear the flag
  // again before they begin.
  m_controller->m_pUserFeedback->setStopped(true);
}

void FileSystem::options(ui::Object*) {
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (!job) return;
  m_controller->m_submitReport.addUserAction("showOptions");
  CBackupList* list = m_controller->backupListOfItem(job);
  if (list) showOptionDialog(job, list, !m_controller->isLocalBackupList(list), false);
}

void FileSystem::showOptionDialog(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) {
  if (m_controller) runOptionDialog(*m_controller, job, list, externalBackup, selectStorageMode);
}

void FileSystem::openPath(ui::Object*) {
  CDPFileSystemNode* node = selectedNode();
  if (!node || !m_controller || !m_controller->m_selectedBackup) return;
  const TString path = node->path();
  // A file of the computer is opened where it lies. One in a stored version does not exist on disk
  // yet, so it is first restored to a folder and opened from there.
  if (m_controller->m_selectedGeneration == -1) {
    m_controller->m_submitReport.addUserAction("openpathv %s", path.c_str());
    EErrorCode good;
    (new COpenPathAction(path, m_appCommand))->run(good);
    return;
  }
  m_controller->m_submitReport.addUserAction("openpathr %s", path.c_str());
  restoreInto(false);
}

void FileSystem::inspectBackup(ui::Object*) {
  registerClasses();
  EErrorCode status;
  if (!loadNibNamed("inspect", this, nullptr, status) || !m_inspectBackup || !m_inspectBackupDelegate) {
    logMessage(kTraceFailure, "cannot load the report: %s", status.m_message.c_str());
    return;
  }
  Inspect& report = *m_inspectBackupDelegate;
  // Keeps the report alive while it is set up and run, even if the outlet is filled anew by
  // another load in the meantime.
  std::shared_ptr<ui::Object> keep = report.shared_from_this();
  // The report needs its controller before it is given a row in that controller's jobs; -1 stands
  // for no selected job.
  report.m_controller = m_controller;
  report.m_handBacks = m_appCommand ? m_appCommand->app : nullptr;
  report.setBackupIndex(m_controller && m_controller->m_selectedBackup
                            ? m_controller->indexOfBackup(m_controller->m_selectedBackup)
                            : -1);
  report.runAsSheet(m_outlineView ? m_outlineView->window() : nullptr);
}

void FileSystem::previewVersions(ui::Object*) {
  CDPFileSystemNode* node = selectedNode();
  if (!node) return;
  FilePreview::showFilePreview(node->path(), m_controller);
}

void FileSystem::restorePath(ui::Object*) {
  CDPFileSystemNode* node = selectedNode();
  // Only a stored version has something to restore; for the computer's own files, generation -1,
  // the command does nothing.
  if (!node || !m_controller || !m_controller->m_selectedBackup || m_controller->m_selectedGeneration == -1) return;
  m_controller->m_submitReport.addUserAction("restorepath %s", node->path().c_str());
  restoreInto(true);
}

// Restores the selected item of the shown version to a fixed folder, then shows it in the file
// viewer or opens it. A selected node and a controller with a job are required; openPath and
// restorePath test for them.
void FileSystem::restoreInto(bool reveal) {
  CDPFileSystemNode* node = selectedNode();
  TString folder("~/Downloads/BackupRestore");
  normalizeStoragePath(folder);
  TString resolved;
  // The real folder replaces the written one when the links can be resolved; otherwise the
  // normalised path is used as it is.
  if (stringByResolvingSymlinksAndAliases(folder, resolved)) folder = resolved;
  // A home without "Downloads" gets it: the restore makes only the last folder of the target.
  const TString downloads = parentFolder(folder);
  EErrorCode made;
  bool existed = false;
  CLocalFileSystem::instance()->createFolder(downloads, existed, made);
  const TString path = node->path();
  // The action needs the item's final place, not its place in the version: /etc/hosts restored to
  // /home/user/Downloads/BackupRestore is looked for at /home/user/Downloads/BackupRestore/hosts.
  const TString item = appendPath(folder, lastPathComponent(path));
  CUserAction* action = reveal ? static_cast<CUserAction*>(new CSelectInFileViewerAction(item, m_appCommand))
                               : static_cast<CUserAction*>(new COpenPathAction(item, m_appCommand));
  m_controller->restoreNode(m_controller->m_selectedGeneration, folder, path, action);
}

// ---- validation ---------------------------------------------------------------------------------

bool FileSystem::validateMenuItem(ui::MenuItem& item) {
  const std::string& action = item.m_action;
  CDPFileSystemNode* node = selectedNode();
  // A row is selected but its node has been detached: the tree is changing, so no command is
  // offered until it is settled.
  if (m_outlineView && m_outlineView->selectedRow() >= 0 && !node) return false;
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  const bool exclusion =
      action == "excludeItem:" || action == "excludeWithExtention:" || action == "excludePath:" || action == "includePath:";
  if (exclusion) {
    // These items carry the selected file's name in their title. Without a job there is nothing to
    // name, so the title is emptied and not left over from an earlier menu.
    if (!job) {
      item.m_title.clear();
      item.changed();
      return false;
    }
    bool included = false;
    int32_t pattern = -1;
    TString rule;
    if (node && !node->m_message) {
      // The lists have to be ready before they are asked. Both results are needed below: included
      // decides which items are enabled, and a pattern index inside the list gives the rule named
      // in the include item's title.
      m_controller->initMatchLists();
      CMatchList& list = *listInUse();
      included = list.isPathIncluded(node->path(), node->m_stat, node->m_status, pattern);
      if (pattern >= 0 && static_cast<uint64_t>(pattern) < list.m_patterns.count())
        rule = list.m_patterns[static_cast<uint64_t>(pattern)];
    }
    const bool hasNode = node && !node->m_message;
    const char* kind = hasNode && node->isFolder() ? "Folders" : "Files";
    bool enabled = false;
    if (action == "excludeItem:") {
      item.m_title = hasNode ? text(TString("Exclude all %s with name \"%s\"", kind, lastPathComponent(node->m_name).c_str()))
                             : "Exclude all items with name";
      enabled = hasNode && included;
    } else if (action == "excludeWithExtention:") {
      const TString extension = hasNode ? pathExtension(node->m_name) : TString();
      item.m_title = extension.isEmpty() ? std::string("Exclude all items with extension")
                                         : text(TString("Exclude all %s with extension \"%s\"", kind, extension.c_str()));
      enabled = hasNode && !extension.isEmpty() && included;
    } else if (action == "excludePath:") {
      item.m_title = hasNode ? text(TString("Exclude \"%s\" from backup", abbreviatePath(node->path(), 2).c_str()))
                             : "Exclude from backup";
      // Excluding by path needs an item that is included with no pattern involved, as
      // includeClicked would take a pattern index as a pattern to remove.
      enabled = hasNode && included && pattern == -1;
    } else {
      // The title follows what the click will do: for a file held out by "*.txt" it reads Remove
      // "*.txt" exclusion pattern, because includeClicked will offer just that; otherwise it names
      // the path, shortened.
      if (!hasNode)
        item.m_title = "Include in backup";
      else if (!included && !rule.isEmpty())
        item.m_title = text(TString("Remove \"%s\" exclusion pattern", rule.c_str()));
      else
        item.m_title = text(TString("Include \"%s\" in backup", abbreviatePath(node->path(), 2).c_str()));
      enabled = hasNode && !included;
    }
    // Tells the menu that the title was altered; the branch without a job does it too.
    item.changed();
    return enabled;
  }
  if (!m_controller) return false;
  if (action == "backup:" || action == "backupFullScan:") return m_controller->isSelectedBackupLocal();
  if (action == "restore:") return m_controller->hasGenerations(job);
  if (action == "stop:") return job && job->m_workState == work_working;
  if (action == "options:") return job != nullptr;
  if (action == "previewVersions:" || action == "openPath:" || action == "restorePath:") {
    if (!isItemSelected() || !job) return false;
    bool info;
    {
      // The run feedback is shared with the running work, so the flag is copied under its lock and
      // the lock is released before the answer is worked out.
      CTyLockGuard guard(job->m_runFeedback.m_lock);
      info = job->m_runFeedback.m_backupInfoProvided;
    }
    return info && (action != "restorePath:" || m_controller->m_selectedGeneration != -1);
  }
  if (action == "verify:") {
    if (!job) return false;
    bool available = false;
    array<int64_t> times, generations;
    int64_t storedSize = -1, lastBackupTime = -1;
    // Takes a copy of the version list; verifying makes sense only when the list is available and
    // has at least one version.
    job->m_runFeedback.copyGenerations(available, times, generations, storedSize, lastBackupTime);
    return available && generations.count() > 0;
  }
  // Actions not named above stay enabled as long as there is a controller.
  return true;
}

bool FileSystem::validateToolbarItem(ui::ToolbarItem& item) {
  if (!m_controller) return false;
  const std::string& action = item.m_action;
  CBackupOutward* job = m_controller->m_selectedBackup;
  // Answered here because validateMenuItem does not know inspectBackup: and would enable it
  // without a job.
  if (action == "options:" || action == "inspectBackup:") return job != nullptr;
  // The rules are shared with the menu through a throwaway item. Title changes made by
  // validateMenuItem land on it and not on the toolbar.
  ui::MenuItem asMenu;
  asMenu.m_action = action;
  return validateMenuItem(asMenu);
}

// ---- the model's messages -----------------------------------------------------------------------

void FileSystem::detachItems(CDPFileSystemNodeArray& nodes) {
  // The outline may still hold the bare address of an item whose node is about to go. Each item is
  // therefore cut from its node and moved to m_released, where the address stays valid and
  // nodeOfItem answers null. Children are handled the same way, down to the last level, as they go
  // with their parent.
  for (CDPFileSystemNode& node : nodes) {
    if (node.m_item) {
      static_cast<SItem*>(node.m_item.get())->m_node = nullptr;
      m_released.push_back(std::move(node.m_item));
    }
    if (node.m_children) detachItems(*node.m_children);
  }
}

void FileSystem::deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) {
  if (nodes) detachItems(*nodes);
}

void FileSystem::moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) {
  // The item keeps its address while its node changes, so the outline sees the same row and keeps
  // its expansion and selection.
  if (item) static_cast<SItem*>(item.get())->m_node = node;
}

void FileSystem::updateTreeNode(CDPFileSystemNode* node, bool reloadChilds) {
  // A listing was installed: its folders are watched from now on, folders gone from the tree no more.
  m_monitor.syncWatches();
  if (!m_outlineView) return;
  // A node without an item has not been handed to the outline yet, and a null node stands for the
  // top level; neither can be reloaded singly, so the whole outline is.
  if (node && node->m_item)
    m_outlineView->reloadItem(node->m_item.get(), reloadChilds);
  else
    m_outlineView->reloadData();
}

// A node the outline has no item for cannot be expanded; the full reload makes the outline ask for
// it first.
void FileSystem::expandTreeNode(CDPFileSystemNode* node) {
  if (!m_outlineView) return;
  if (node && node->m_item)
    m_outlineView->expandItem(node->m_item.get());
  else
    m_outlineView->reloadData();
}

// Passes a command on to the worker, which owns the queue; the browser adds nothing.
void FileSystem::commandReady(IAsyncGuiCommand* command) { m_worker.commandReady(command); }

void FileSystem::saveExpandState(CExpandState& state) {
  if (!m_outlineView) return;
  // Walks the rows as they are shown, from top to bottom. Name and level are enough, because the
  // order tells the parent: a level 2 row belongs to the nearest level 1 row above it. Items
  // inside a collapsed folder have no row and are not recorded.
  for (int32_t row = 0; row < m_outlineView->numberOfRows(); ++row) {
    void* item = m_outlineView->itemAtRow(row);
    CDPFileSystemNode* node = nodeOfItem(item);
    if (node) state.addItem(node->m_name, m_outlineView->levelForItem(item), m_outlineView->isItemExpanded(item));
  }
}

// ---- refresh ------------------------------------------------------------------------------------

void FileSystem::updateLayout() {
  // The model comes first, so that the reload, the tray and the version box below work from the
  // new state and not from the one before the change.
  if (m_rebindModel) bindModel();
  reloadTree();
  if (m_appCommand && m_appCommand->app) m_appCommand->app->updateTrayInterface(TString("Update interface: layout"));
  updateInterface(TString("Update interface: layout"));
}

void FileSystem::updateInterface(const TString& reason) {
  logMessage(kTraceNote, "%s", reason.c_str());
  if (!m_historyCombobox || !m_controller) return;
  CBackupOutward* job = m_controller->m_selectedBackup;
  SBackupInterfaceState state;
  m_controller->historyEntries(job, state);
  std::vector<std::string> titles;
  for (const TString& entry : state.m_history) titles.push_back(text(entry));
  // The box is rebuilt only when its titles differ, so a refresh that changes nothing does not
  // disturb it while the user has it open.
  if (titles != m_historyCombobox->itemTitles()) {
    m_historyCombobox->removeAllItems();
    for (const std::string& title : titles) m_historyCombobox->addItemWithTitle(title);
  }
  // The first entry is the fallback: no job, the computer itself, or a version that is no longer
  // in the job's list.
  int32_t index = 0;
  if (job && m_controller->m_selectedGeneration != -1) {
    int32_t position = -1;
    {
      // The running work can change the version list, so the search holds its lock. The lock ends
      // before the controller is asked about the job's list.
      CTyLockGuard guard(job->m_runFeedback.m_lock);
      for (uint64_t i = 0; i < job->m_runFeedback.m_generations.count(); ++i)
        if (job->m_runFeedback.m_generations[i] == m_controller->m_selectedGeneration) position = static_cast<int32_t>(i);
    }
    // A local list has one entry ahead of its versions. With generations 3, 5 and 8 and 5
    // selected, the position is 1: entry 2 in a local list, entry 1 in another. This must match
    // the order historyEntries builds.
    if (position >= 0)
      index = position + (m_controller->isLocalBackupList(m_controller->backupListOfItem(job)) ? 1 : 0);
  }
  m_historyCombobox->selectItemAtIndex(index);
}

// ---- the log ------------------------------------------------------------------------------------

void FileSystem::resizeLog() {
  if (!m_textLog) return;
  ui::Rect frame = m_textLog->frame();
  // The height follows from the number of lines, so a long line is not counted as wrapped. Three
  // lines give three times kLogLineHeight.
  frame.height = static_cast<double>(lineCount(m_textLog->string())) * kLogLineHeight;
  m_textLog->setFrame(frame);
}

void FileSystem::updateLog(const TString& value) {
  if (!m_textLog) return;
  m_textLog->setString(text(value));
  // Remembers where the text ends. appendLog compares the cursor with this place to find out
  // whether the user has moved it, so it must be brought up to date whenever the text changes.
  m_textLogEnd = m_textLog->string().size();
  m_textLog->setSelectedLocation(m_textLogEnd);
  resizeLog();
  if (m_textLogScroll) {
    const double visible = m_textLogScroll->frame().height;
    // Shows the last lines: a text 1000 high in a view of 300 scrolls to 700. A text lower than
    // the view would give a negative offset, which is held at 0.
    m_textLogScroll->scrollToPoint(ui::Point{0, std::max(0.0, m_textLog->frame().height - visible)});
  }
}

// Adds text at the end without disturbing a reader. Selection, scroll place and height are noted
// before the insertion, because the insertion changes them; afterwards the user's selection is put
// back if it was not at the end, and the view follows the new text only if it was near the end.
void FileSystem::appendLog(const std::string& value) {
  if (!m_textLog || value.empty()) return;
  const size_t userSelection = m_textLog->selectedLocation();
  const bool userSelected = userSelection != m_textLogEnd;
  const double visibleTop = m_textLogScroll ? m_textLogScroll->scrollPoint().y : 0;
  const double visibleHeight = m_textLogScroll ? m_textLogScroll->frame().height : 0;
  const double height = m_textLog->frame().height;
  // The log is read-only for the user since awakeFromNib, so it is made editable just for the
  // insertion.
  m_textLog->setEditable(true);
  m_textLog->setSelectedLocation(m_textLogEnd);
  m_textLog->insertText(value);
  m_textLog->setEditable(false);
  // insertText leaves the cursor behind the new text, which is the new end. It has to be read
  // before the user's selection is put back.
  m_textLogEnd = m_textLog->selectedLocation();
  if (userSelected) m_textLog->setSelectedLocation(userSelection);
  resizeLog();
  if (!m_textLogScroll) return;
  // Scrolled away from the end: the user reads older lines, the view stays where it is.
  if (height - visibleHeight - visibleTop > 50) {
    // Judged by the height before the insertion. With 1000 high, 300 visible and the top at 660,
    // 40 are left below and the view follows; with the top at 600, 100 are left and it stays.
    m_textLogScroll->scrollToPoint(ui::Point{0, visibleTop});
    return;
  }
  m_textLogScroll->scrollToPoint(ui::Point{0, std::max(0.0, m_textLog->frame().height - visibleHeight)});
}

// Limits the refreshes: m_showProgressCalled is true while no timer is pending. The first call
// starts a one-shot timer of 0.4 seconds, and calls during that time return at once, as the timer
// will take their messages along. If no timer can be made the flag is set again, so the next call
// tries anew.
void FileSystem::showProgress() {
  if (!m_showProgressCalled) return;
  m_showProgressCalled = false;
  m_progressTimer = ui::Timer::scheduledTimer(0.4, false, ui::kCommonRunLoopModes,
                                              [this](ui::Timer&) { incrementShowProgress(); });
  if (!m_progressTimer) m_showProgressCalled = true;
}

void FileSystem::incrementShowProgress() {
  // Set before the work, so a message that arrives during the refresh can start the next timer.
  m_showProgressCalled = true;
  m_progressTimer.reset();
  TString pending;
  bool replace = false;
  CBackupOutward* job = m_controller ? m_controller->m_selectedBackup : nullptr;
  if (job) {
    // The windows' own feedback class hands over its messages through refreshed, another one
    // through takeMessages. Either way they end up in pending, before the job's lock is taken.
    if (auto* feedback = dynamic_cast<CUserFeedback*>(m_controller->m_pUserFeedback))
      feedback->refreshed(pending);
    else
      m_controller->m_pUserFeedback->takeMessages(pending);
    CTyLockGuard guard(job->m_runFeedback.m_lock);
    // Read and cleared under one lock, so a truncation that happens in between is not lost. It
    // means the log was cut, so pending replaces the shown text and is not added to it. Without a
    // job replace stays false and the empty text makes appendLog return at once.
    replace = job->m_runFeedback.m_truncated;
    job->m_runFeedback.m_truncated = false;
  }
  if (replace)
    updateLog(pending);
  else
    appendLog(text(pending));
  if (m_onProgressShown) m_onProgressShown();
  if (m_appCommand && m_appCommand->app) m_appCommand->app->updateTrayProgress();
}
