/*
 * Turns the controller's job lists into outline rows and its interface state into control values,
 * and sends selection, rename and button events back to it. A reload asks for child counts and
 * items, which are found by group name and by job address, so the same object stands for a row
 * across reloads. A layout call rebuilds the rows before it restores the controller's selection.
 * updateInterface fills the whole activity pane and records the job state it drew; showProgress
 * compares against that record and otherwise refreshes just the moving values.
 */
#include "app/shell/BackupList.h"

#include "app/services/helperinstall.h"
#include "app/shell/ImageCell.h"
#include "app/shell/NSAttentionToolbarItem.h"
#include "app/shell/Options.h"
#include "app/shell/ShowProgressDelegate.h"
#include "app/shell/SplitViewConstraint.h"
#include "app/shell/StatusCell.h"
#include "app/shell/ZVOutlineView.h"
#include "app/ui/Application.h"
#include "engine/controller/storagekinds.h"
#include "foundation/systeminfo.h"
#include "foundation/tracelog.h"
#include "platform/clock.h"

namespace {

// Neither pointer owns its object. The two can be set in either order: setBackupList links them
// when the window object exists already, and awakeFromNib does so when the controller came first.
BackupList* g_shared = nullptr;
CDPBackupList* g_backupList = nullptr;

std::string text(const TString& value) { return std::string(value.c_str(), static_cast<size_t>(value.length())); }

// Walks the list by position and returns the address of the list's own element, not a copy. A
// negative index or one past the end matches nothing and gives null.
CBackupOutward* jobAtPosition(CBackupList& list, int32_t index) {
  int32_t position = 0;
  for (CBackupOutward& job : list.m_jobs) {
    if (position == index) return &job;
    ++position;
  }
  return nullptr;
}

void fatalNotFound() {
  if (g_backupList) g_backupList->m_pUiPort->showErrorAndExit(TString("cannot find backup"), TString("cannot find backup in the list"));
}

// Waits, serving the main thread's hand-backs, until the job's run has ended or the bound passed; the
// destructor joins what is left. A run's end hands work to the main thread, so a plain join here could
// wait for a thread that waits for us.
void stopRun(CBackupOutward& job) {
  // A job with neither work nor a thread needs no stop. Otherwise the request is set before the
  // wait, which ends when the state becomes work_nothing or after 120 seconds; without an
  // application object there is no loop to serve, so it does not wait.
  if (job.m_workState == work_nothing && !job.m_pThread) return;
  job.m_runFeedback.m_stopRequest = true;
  ui::Application* app = ui::Application::shared();
  const int64_t deadline = platform::monotonicNanoseconds() + 120LL * 1000000000LL;
  while (app && job.m_workState != work_nothing && platform::monotonicNanoseconds() < deadline)
    app->runLoop().runOnce(ui::kModalPanelRunLoopMode, 0.05, nullptr);
}

}  // namespace

const ui::ClassInfo& BackupList::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<BackupList>("BackupList", &ui::Object::staticClassInfo())
                                        .outlet("m_jobsView", &BackupList::m_jobsView)
                                        .outlet("m_jobNameColmn", &BackupList::m_jobNameColmn)
                                        .outlet("m_toolbar", &BackupList::m_toolbar)
                                        .outlet("m_removeBackup", &BackupList::m_removeBackup)
                                        .outlet("m_addBackup", &BackupList::m_addBackup)
                                        .outlet("m_backupActivityText", &BackupList::m_backupActivityText)
                                        .outlet("m_backupActivityView", &BackupList::m_backupActivityView)
                                        .outlet("m_backupActivityLine1", &BackupList::m_backupActivityLine1)
                                        .outlet("m_backupActivityLine2", &BackupList::m_backupActivityLine2)
                                        .outlet("m_backupActivityLine3", &BackupList::m_backupActivityLine3)
                                        .outlet("m_backupActivityLine4", &BackupList::m_backupActivityLine4)
                                        .outlet("m_backupActivityLine5", &BackupList::m_backupActivityLine5)
                                        .outlet("m_lastOperationError", &BackupList::m_lastOperationError)
                                        .outlet("m_progressIndicator", &BackupList::m_progressIndicator)
                                        .outlet("m_installServer", &BackupList::m_installServer)
                                        .outlet("m_operationProgress", &BackupList::m_operationProgress)
                                        .outlet("m_bstopButton", &BackupList::m_bstopButton)
                                        .outlet("m_historyCombobox", &BackupList::m_historyCombobox)
                                        .outlet("m_historyComboboxLabel", &BackupList::m_historyComboboxLabel)
                                        .outlet("m_splitView", &BackupList::m_splitView)
                                        .action("addBackup:", &BackupList::addBackup)
                                        .action("cloneBackup:", &BackupList::cloneBackup)
                                        .action("removeBackup:", &BackupList::removeBackup)
                                        .build();
  return info;
}

void registerBackupListClasses() {
  for (const ui::ClassInfo* info :
       {&BackupList::staticClassInfo(), &BackupActivityView::staticClassInfo(), &ImageCell::staticClassInfo(),
        &StatusCell::staticClassInfo(), &ZVOutlineView::staticClassInfo(), &NSAttentionToolbarItem::staticClassInfo(),
        &SplitViewConstraint::staticClassInfo(), &BackupListSplitViewConstraint::staticClassInfo(),
        &ShowProgressDelegate::staticClassInfo()})
    ui::registerClass(*info);
}

BackupList::BackupList() { g_shared = this; }

BackupList::~BackupList() {
  if (g_shared == this) g_shared = nullptr;
  // The controller may go on calling its window after this object is gone, so the headless one
  // takes its place. A different window is left as it is.
  if (g_backupList && g_backupList->m_pWindow == this) g_backupList->m_pWindow = headlessBackupListWindow();
}

BackupList* BackupList::sharedInstance() { return g_shared; }
CDPBackupList* BackupList::backupList() { return g_backupList; }
bool BackupList::isBackupListInited() { return g_backupList != nullptr; }

void BackupList::setBackupList(CDPBackupList* list) {
  g_backupList = list;
  if (list && g_shared) list->m_pWindow = g_shared;
}

const char* BackupList::statusImage(int32_t index) {
  static const char* const kImages[] = {"statusSchedule.png", "statusOk.png",      "statusError.png",
                                        "statusWork.png",     "statusNo.png",      "statusWarning.png"};
  return index >= 0 && index < 6 ? kImages[index] : "";
}

void BackupList::awakeFromNib() {
  if (m_bAwaked) return;
  m_bAwaked = true;
  // A controller given before the layout loaded gets this list as its window now.
  if (g_backupList && g_shared == this) g_backupList->m_pWindow = this;
  // A delegate the layout already connected is kept. setDelegate gets a raw pointer, so
  // m_splitConstraint holds the constraint for as long as this object lives.
  if (m_splitView && !m_splitView->delegate()) {
    m_splitConstraint = std::make_shared<BackupListSplitViewConstraint>();
    m_splitView->setDelegate(m_splitConstraint.get());
  }
  if (!m_jobsView) return;
  if (!m_jobsView->outlineDataSource()) m_jobsView->setOutlineDataSource(this);
  if (!m_jobsView->delegate()) m_jobsView->setDelegate(this);
}

// ---- rows ---------------------------------------------------------------------------------------

BackupGroupItem* BackupList::groupItem(const std::string& name) {
  // The lookup makes an empty entry for a new name; the item is then built once and kept, so a
  // group has the same item pointer after a reload.
  std::unique_ptr<BackupGroupItem>& item = m_groups[name];
  if (!item) item = std::make_unique<BackupGroupItem>(name);
  return item.get();
}

void BackupList::fillComputerList() {
  // A filled cache is left alone until layoutList clears it. The order matters: entry 0 is this
  // computer and entry i + 1 is external computer i, which matches the number of groups that
  // numberOfChildrenOfItem reports.
  if (!m_computerList.empty() || !g_backupList) return;
  if (g_backupList->m_localComputerName.isEmpty()) g_backupList->m_localComputerName = computerName();
  m_computerList.push_back(text(g_backupList->m_localComputerName));
  for (CExternalComputer& computer : g_backupList->m_externalComputers) m_computerList.push_back(text(computer.m_computerName));
}

CBackupList* BackupList::listOfGroup(const std::string& name) {
  if (!g_backupList) return nullptr;
  if (name == text(g_backupList->m_localComputerName)) return g_backupList->localList();
  for (CExternalComputer& computer : g_backupList->m_externalComputers)
    if (text(computer.m_computerName) == name) return &computer.m_backupList;
  return nullptr;
}

int32_t BackupList::numberOfChildrenOfItem(ui::OutlineView&, void* item) {
  if (!g_backupList) return 0;
  if (!item) {
    // The lists are loaded the first time the outline asks for its top rows, before the computers
    // are counted. With two external computers the answer is 3, this computer's group being the
    // extra one.
    if (!g_backupList->m_bloaded) {
      g_backupList->loadBackupLists();
      g_backupList->m_bloaded = true;
    }
    return static_cast<int32_t>(g_backupList->m_externalComputers.count()) + 1;
  }
  auto* row = static_cast<BackupRowItem*>(item);
  if (!row->isGroup()) return 0;
  CBackupList* list = listOfGroup(static_cast<BackupGroupItem*>(row)->m_name);
  if (!list) {
    fatalNotFound();
    return 0;
  }
  return static_cast<int32_t>(list->m_jobs.count());
}

void* BackupList::child(ui::OutlineView&, int32_t index, void* item) {
  if (!item) {
    fillComputerList();
    if (index < 0 || static_cast<size_t>(index) >= m_computerList.size()) return groupItem(std::string());
    return groupItem(m_computerList[static_cast<size_t>(index)]);
  }
  auto* row = static_cast<BackupRowItem*>(item);
  CBackupList* list = row->isGroup() ? listOfGroup(static_cast<BackupGroupItem*>(row)->m_name) : nullptr;
  CBackupOutward* job = list ? jobAtPosition(*list, index) : nullptr;
  // Null stands for the root in these calls, so a row whose job cannot be found returns the
  // address of m_placeholder instead.
  if (!job) {
    fatalNotFound();
    return &m_placeholder;
  }
  return itemWithBackupNode(job);
}

bool BackupList::isItemExpandable(ui::OutlineView&, void* item) {
  return item && static_cast<BackupRowItem*>(item)->isGroup();
}

std::string BackupList::objectValue(ui::OutlineView&, ui::TableColumn&, void* item) {
  if (!item) return std::string();
  auto* row = static_cast<BackupRowItem*>(item);
  if (row->isGroup()) return static_cast<BackupGroupItem*>(row)->m_name;
  CBackupOutward* job = static_cast<BackupOutwardsNode*>(row)->m_backup;
  return job ? text(job->m_name) : std::string();
}

bool BackupList::shouldSelectRow(ui::TableView& table, int32_t row) {
  auto* outline = dynamic_cast<ui::OutlineView*>(&table);
  void* item = outline ? outline->itemAtRow(row) : nullptr;
  return item && !static_cast<BackupRowItem*>(item)->isGroup();
}

void BackupList::willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column, int32_t row) {
  // Acts on the job-name column alone, and only when its cells are of the kind ImageCell. Icon and
  // offset start out empty, which is how a group row is drawn; a job row gets the offset and the
  // image whose index isStorageSetup returns, for example 1 for statusOk.png.
  if (&column != m_jobNameColmn || column.m_cellKind != "ImageCell") return;
  auto* outline = dynamic_cast<ui::OutlineView*>(&table);
  void* item = outline ? outline->itemAtRow(row) : nullptr;
  ImageCell imageCell;
  imageCell.setIcon(std::string());
  imageCell.setOffset(false);
  if (item && !static_cast<BackupRowItem*>(item)->isGroup()) {
    imageCell.setOffset(true);
    CBackupOutward* job = static_cast<BackupOutwardsNode*>(item)->m_backup;
    imageCell.setIcon(statusImage(g_backupList && job ? g_backupList->isStorageSetup(job) : status_none));
    imageCell.setPoint(ui::Point{-4, 5});
  }
  const double rowHeight = ui::Graphics::lineHeight(ImageCell::kTextSize) + 9;
  imageCell.drawWithFrame(cell, cell.m_text, ui::Rect{0, 0, column.m_width, rowHeight});
}

void BackupList::tableViewSelectionDidChange(ui::TableView& table) {
  const int32_t row = table.selectedRow();
  // A cleared selection is not passed on: selectRowOfController deselects when it finds no row for
  // the controller's job, and that must not change the controller's own choice.
  if (row < 0 || !g_backupList) return;
  g_backupList->selectBackup(row, -1);
}

BackupOutwardsNode* BackupList::itemWithBackupNode(CBackupOutward* job) {
  if (!job) return nullptr;
  // Keyed by the job's address. selectRowOfController looks a row up by this pointer, so it has to
  // be the same one that child() gave to the outline.
  std::unique_ptr<BackupOutwardsNode>& node = m_nodes[job];
  if (!node) {
    node = std::make_unique<BackupOutwardsNode>();
    node->m_backup = job;
  }
  return node.get();
}

CBackupOutward* BackupList::backupNodeWithItem(void* item) {
  if (!item || static_cast<BackupRowItem*>(item)->isGroup()) return nullptr;
  return static_cast<BackupOutwardsNode*>(item)->m_backup;
}

void BackupList::forgetJob(CBackupOutward* job) {
  auto found = m_nodes.find(job);
  if (found == m_nodes.end()) return;
  // The outline may still hold the item until its next reload: keep the object, without its job.
  found->second->m_backup = nullptr;
  m_nodes.erase(found);
}

// ---- rename ---------------------------------------------------------------------------------------

void BackupList::setObjectValue(ui::OutlineView&, const std::string& value, ui::TableColumn&, void* item) {
  CBackupOutward* job = backupNodeWithItem(item);
  if (!job || !g_backupList) return;
  const int32_t row = g_backupList->indexOfBackup(job);
  if (row == -1 || value.empty()) return;
  const TString oldName = job->m_name;
  const TString newName = TString::fromBytes(value.data(), static_cast<int32_t>(value.size()));
  g_backupList->m_submitReport.addUserAction("renamebackup %s -> %s", oldName.c_str(), newName.c_str());
  CBackupList* list = g_backupList->backupListAtIndex(row);
  if (!list) return;
  EErrorCode status;
  // The continue files move along, so an interrupted run of the job resumes under its new name.
  list->renameBackup(oldName, newName, true, status);
  if (status.m_level >= EErrorCode::levelFailure) g_backupList->m_pUiPort->showMessage(TString("cannot rename backup"), status.m_message);
  // Runs after a refused rename too, so the row goes back to the name the job really has.
  updateLayout();
  g_backupList->saveBackupLists();
}

// ---- actions --------------------------------------------------------------------------------------

void BackupList::addBackup(ui::Object*) {
  if (!g_backupList || !m_jobsView) return;
  const int32_t row = m_jobsView->selectedRow();
  if (row < 0) return;
  g_backupList->addBackup(row);
}

void BackupList::cloneBackup(ui::Object*) {
  if (!g_backupList || !m_jobsView) return;
  CDPBackupList& controller = *g_backupList;
  controller.m_submitReport.addUserAction("clone backup");
  const int32_t row = m_jobsView->selectedRow();
  // The row is passed on to addBackup, while the content comes from the controller's selected job,
  // so both are required.
  CBackupOutward* source = controller.m_selectedBackup;
  if (row < 0 || !source) return;
  controller.m_submitReport.addUserAction("clonebackup %s", source->m_name.c_str());

  // The clone is filled before it is added: adding selects it, and the information run that the
  // selection starts reads its storage on its own thread.
  controller.addBackup(row, storageDisplayName(source->m_storageUrl), [source](CBackupOutward& clone) {
    clone.m_backupSelection.copy(source->m_backupSelection);
    int64_t backupPeriod, verifyPeriod;
    {
      // The periods pass through local variables so that the two schedule locks are held one after
      // the other and not together, which leaves no lock order to keep between two jobs.
      CTyLockGuard guard(source->m_schedule.m_lock);
      backupPeriod = source->m_schedule.m_schedulePeriod;
      verifyPeriod = source->m_schedule.m_verifyPeriod;
    }
    {
      CTyLockGuard guard(clone.m_schedule.m_lock);
      clone.m_schedule.m_schedulePeriod = backupPeriod;
      clone.m_schedule.m_verifyPeriod = verifyPeriod;
    }
    clone.m_storageUrl = source->m_storageUrl;
    clone.m_option.m_storageUser = source->m_option.m_storageUser;
    clone.m_option.m_storagePassword = source->m_option.m_storagePassword;
    // Only the lowest flag bit comes from the source; the others stay as the clone has them. With
    // clone flags 6 and source flags 5 the result is (6 & ~1) | (5 & 1) = 7.
    clone.m_jobFlags = (clone.m_jobFlags & ~1u) | (source->m_jobFlags & 1u);
  });
  updateLayout();
}

void BackupList::removeBackup(ui::Object*) {
  if (!g_backupList || !m_jobsView) return;
  CDPBackupList& controller = *g_backupList;
  controller.m_submitReport.addUserAction("remove backup");
  const int32_t row = m_jobsView->selectedRow();
  if (row < 0) return;
  CBackupList* jobs = controller.backupListAtIndex(row);
  CBackupOutward* job = controller.backupAtIndex(row);
  if (!jobs || !job) return;
  // The name is copied because the job may be gone by the time the question is answered; the later
  // search and the messages use this copy.
  const TString name = job->m_name;
  const TString answer = controller.m_pUiPort->askQuestion(
      TString("Remove backup"), TString("Would you like to remove \"%s\" backup from the list?", name.c_str()),
      TString("Remove"));
  // The answer is compared with the button title passed above, so the two texts must stay the
  // same; any other answer counts as a refusal.
  if (answer != TString("Remove")) return;

  // Taken before anything is removed, while the row still leads to its computer; it is needed
  // below if the group becomes empty.
  const int32_t computer = controller.computerIndexAtRow(row);
  controller.m_submitReport.addUserAction("removebackup %s", name.c_str());
  // The selection is dropped and the views are laid out again before the job is destroyed, so that
  // they do not go on showing a job that is about to go.
  controller.selectBackup(-1, -1);
  updateLayout();

  // The question let the main loop run: the job is looked up again by its name.
  auto* node = jobs->m_jobs.head();
  while (node && !node->m_element.m_name.equalBytes(name)) node = node->m_pNext;
  if (!node) {
    controller.m_pUiPort->showMessage(TString("cannot remove backup"),
                                      TString("cannot remove backup. Backup named %s does not exist.", name.c_str()));
  } else {
    // A run that started while the question was up is stopped and waited for before the job goes.
    stopRun(node->m_element);
    forgetJob(&node->m_element);
    jobs->m_jobs.removeAt(node);
  }

  // Normally the row above is selected next. Take rows 0 to 3 as this computer's header and three
  // jobs, and rows 4 and 5 as another computer's header and its one job. Removing row 3 selects
  // row 2. Removing row 5 empties the group, so its header goes as well, and 5 - 2 selects row 3,
  // the last job left above.
  int32_t next = row - 1;
  if (jobs->m_jobs.count() == 0) {
    next = row - 2 < 0 ? 0 : row - 2;
    // A negative index names no external computer, so no group is removed then. The break below is
    // needed because removeAt takes away the entry the loop stands on.
    if (computer >= 0) {
      int32_t position = 0;
      for (auto* entry = controller.m_externalComputers.head(); entry; entry = entry->m_pNext, ++position) {
        if (position != computer) continue;
        for (CBackupOutward& gone : entry->m_element.m_backupList.m_jobs) forgetJob(&gone);
        controller.m_externalComputers.removeAt(entry);
        break;
      }
    }
  }
  controller.selectBackup(next, -1);
  updateLayout();
  controller.saveBackupLists();
}

bool BackupList::removalAllowed() {
  if (!g_backupList) return false;
  CBackupOutward* job = g_backupList->m_selectedBackup;
  if (!job) return false;
  CBackupList* local = g_backupList->localList();
  // The head is compared by address, so the rule covers just this computer's last job. The sole
  // job of an external computer can be removed, and removeBackup then drops that computer from the
  // list too.
  if (local && local->m_jobs.count() == 1 && &local->m_jobs.head()->m_element == job) return false;
  const int32_t state = job->m_workState;
  return state != work_working && state != work_restart;
}

int32_t BackupList::validateMenuItemAction(const std::string& action) {
  if (action != "removeBackup:") return -1;
  return removalAllowed() ? 1 : 0;
}

// Only 0 disables an item: an action that is not judged here gives -1, and the item stays enabled.
bool BackupList::validateMenuItem(ui::MenuItem& item) { return validateMenuItemAction(item.m_action) != 0; }

// ---- refreshes ------------------------------------------------------------------------------------

void BackupList::updateLayout() {
  layoutList();
  if (m_pFileBrowser) m_pFileBrowser->updateLayout();
}

void BackupList::updateLog(const TString& value) {
  if (m_pFileBrowser) m_pFileBrowser->updateLog(value);
}

void BackupList::saveExpandState(CExpandState& state) {
  if (m_pFileBrowser) m_pFileBrowser->saveExpandState(state);
}

// The job's options: in select-storage mode (a backup asked of a job without a storage) a sheet on the
// main window that first offers the set-up dialog when there is no storage yet.
void BackupList::showOptionDialog(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) {
  CDPBackupList* controller = g_backupList;
  if (controller) runOptionDialog(*controller, job, list, externalBackup, selectStorageMode);
}

void BackupList::cancelTreeCommands() {
  if (m_pFileBrowser) m_pFileBrowser->cancelTreeCommands();
}

void BackupList::installHelperTool(EErrorCode& status) {
  // The application's installation, with its settings and boxes; the browser has none of its own.
  if (g_backupList && g_backupList->m_appSettings) {
    // The leading :: selects the free function; without it the name would find this method, which
    // takes other arguments.
    if (::installHelperTool(*g_backupList->m_appSettings, g_backupList->m_pUiPort)) status.clear();
    else status.setFailure("cannot install helper tool");
    return;
  }
  if (m_pFileBrowser) m_pFileBrowser->installHelperTool(status);
  else IBackupListWindow::installHelperTool(status);
}

void BackupList::selectRowOfController() {
  CBackupOutward* selected = g_backupList ? g_backupList->m_selectedBackup : nullptr;
  if (!selected) {
    m_jobsView->deselectAll();
    return;
  }
  // The lookup gives the same item pointer that child() handed to the outline. A row that is
  // already selected is left alone, so a refresh neither selects it again nor scrolls the list.
  const int32_t row = m_jobsView->rowForItem(itemWithBackupNode(selected));
  if (row < 0) {
    m_jobsView->deselectAll();
    return;
  }
  if (m_jobsView->selectedRow() == row) return;
  m_jobsView->selectRowIndexes(row);
  m_jobsView->scrollRowToVisible(row);
}

void BackupList::layoutList() {
  if (m_addBackup) m_addBackup->setEnabled(true);
  // Cleared before the reload, which calls child() and so reads the computer names afresh; a
  // computer added or removed in the meantime would otherwise be missed.
  m_computerList.clear();
  if (!m_jobsView) return;
  m_jobsView->reloadData();
  m_jobsView->expandItem(nullptr, true);
  // The number of rows is asked for again on every pass, because expanding a group adds rows below
  // it and these must be visited too.
  for (int32_t row = 0; row < m_jobsView->numberOfRows(); ++row) {
    void* item = m_jobsView->itemAtRow(row);
    if (m_jobsView->isExpandable(item) && !m_jobsView->isItemExpanded(item)) m_jobsView->expandItem(item);
  }
  // Comes after the expansion: a job inside a collapsed group has no row, and the list would be
  // left without a selection.
  selectRowOfController();
  m_jobsView->display();
}

void BackupList::updateStatus() {
  if (m_jobsView) m_jobsView->reloadData();
}

void BackupList::scrollBackupToSelected() {
  if (m_jobsView && m_jobsView->selectedRow() >= 0) m_jobsView->scrollRowToVisible(m_jobsView->selectedRow());
}

namespace {

void setLine(ui::TextField* field, const SBackupInterfaceState& state, uint64_t i) {
  if (!field) return;
  // The state may hold fewer than five lines. A field without a line is emptied, so no text of the
  // job shown before stays in it.
  field->setStringValue(i < state.m_lines.count() ? text(state.m_lines[i]) : std::string());
}

void hideLine(ui::TextField* field, const SBackupInterfaceState& state, uint64_t i) {
  if (field) field->setHidden(i < state.m_linesHidden.count() ? state.m_linesHidden[i] : true);
}

}  // namespace

void BackupList::updateInterface() {
  if (!g_backupList) return;
  SBackupInterfaceState state;
  g_backupList->historyEntries(g_backupList->m_selectedBackup, state);
  // Kept for showProgress, which calls this method again when the job's state differs from it.
  m_shownState = state.m_state;
  if (m_backupActivityView) m_backupActivityView->setHelperMode(state.m_helperMode);
  if (m_backupActivityText && state.m_helperMode != 0) m_backupActivityText->setHidden(true);
  ui::TextField* lines[] = {m_backupActivityLine1, m_backupActivityLine2, m_backupActivityLine3, m_backupActivityLine4,
                            m_backupActivityLine5};
  for (uint64_t i = 0; i < 5; ++i) setLine(lines[i], state, i);
  for (uint64_t i = 0; i < 5; ++i) hideLine(lines[i], state, i);
  if (m_progressIndicator) {
    m_progressIndicator->setIndeterminate(state.m_progressIndeterminate);
    // The range is fixed here, so the value that showProgress sets is read on a scale of 0 to
    // 1000; 250 fills a quarter of the bar.
    m_progressIndicator->setMinValue(0);
    m_progressIndicator->setMaxValue(1000);
    m_progressIndicator->setHidden(state.m_progressHidden);
    m_progressIndicator->startAnimation();
  }
  if (m_operationProgress) {
    m_operationProgress->setHidden(state.m_operationProgressHidden);
    ui::Rect frame = m_operationProgress->frame();
    // With versions shown, the progress text ends before their label, leaving a gap as wide as the
    // label is high; otherwise it runs to the right edge of the pop-up. For a text at x = 20, a
    // label at x = 300 with height 17 gives a width of 300 - 20 - 17 = 263, and a pop-up at x =
    // 380 with width 120 gives 380 + 120 - 20 = 480.
    if (state.m_historyShown && m_historyComboboxLabel) {
      const ui::Rect& label = m_historyComboboxLabel->frame();
      frame.width = label.x - frame.x - label.height;
    } else if (m_historyCombobox) {
      const ui::Rect& popUp = m_historyCombobox->frame();
      frame.width = popUp.x + popUp.width - frame.x;
    }
    m_operationProgress->setFrame(frame);
  }
  if (m_lastOperationError) {
    m_lastOperationError->setHidden(state.m_lastErrorHidden);
    m_lastOperationError->setStringValue(text(state.m_lastError));
  }
  if (m_installServer) {
    m_installServer->setHidden(state.m_installServerHidden);
    // Return presses the button only while it is visible; a hidden button gives the key up.
    m_installServer->setKeyEquivalent(state.m_installServerHidden ? std::string() : std::string("\r"));
  }
  if (m_bstopButton) m_bstopButton->setHidden(state.m_stopHidden);
  if (m_historyCombobox) {
    m_historyCombobox->setHidden(state.m_historyHidden);
    // The same versions keep the one chosen, which the tree still shows.
    std::vector<std::string> titles;
    for (const TString& entry : state.m_history) titles.push_back(text(entry));
    if (titles != m_historyCombobox->itemTitles()) {
      m_historyCombobox->removeAllItems();
      for (const std::string& title : titles) m_historyCombobox->addItemWithTitle(title);
    }
  }
  if (m_historyComboboxLabel) m_historyComboboxLabel->setHidden(state.m_historyHidden);
  if (m_setRightPartMode) m_setRightPartMode(state.m_rightPartMode);
  if (m_toolbar) m_toolbar->validateVisibleItems();
  if (m_removeBackup) m_removeBackup->setEnabled(removalAllowed());
}

void BackupList::showProgress() {
  if (!g_backupList) return;
  SBackupInterfaceState state;
  g_backupList->progressStatus(g_backupList->m_selectedBackup, state);
  // A changed state redraws the whole pane before the values below are set, because
  // updateInterface shows and hides the controls they go into. It also records the state it drew,
  // so later calls skip the full redraw until the state changes again.
  if (state.m_state != m_shownState) updateInterface();
  if (m_trayProgress)
    m_trayProgress(state.m_lines.count() > 0 ? state.m_lines[0] : TString(), state.m_lines.count() > 1 ? state.m_lines[1] : TString());
  if (m_progressIndicator) m_progressIndicator->setDoubleValue(state.m_progress);
  if (m_operationProgress) m_operationProgress->setStringValue(text(state.m_progressText));
  ui::TextField* lines[] = {m_backupActivityLine1, m_backupActivityLine2, m_backupActivityLine3, m_backupActivityLine4,
                            m_backupActivityLine5};
  for (uint64_t i = 0; i < 5; ++i) setLine(lines[i], state, i);
}
