/*
 * Runs the options dialog of a job, from loading its layout to the answer whether it ended with
 * OK. runOptionDialog loads the window, hands the job to m_delegate and runs the window modally,
 * as a sheet or on its own. Options handles the tabs, the toolbar marks and the control events,
 * while m_delegate takes in the job and stores the result, working on copies of the outlet
 * pointers and on the shared storage list m_state. Those copies are made in awakeFromNib, so
 * setBackup belongs after load.
 */
#include "app/shell/Options.h"

#include <cstdlib>

#include "app/ui/Application.h"
#include "app/ui/Layout.h"

const ui::ClassInfo& Options::staticClassInfo() {
  static const ui::ClassInfo info = [] {
    ui::ClassBuilder<Options> builder("Options", &StorageList::staticClassInfo());
#define TESSALY_OPTIONS_OUTLET(type, name) builder.outlet(#name, &Options::name);
    // The same outlet list is expanded again in awakeFromNib, so a control added to the list is
    // both registered here and passed on to m_delegate.
    TESSALY_OPTIONS_OUTLETS(TESSALY_OPTIONS_OUTLET)
#undef TESSALY_OPTIONS_OUTLET
    builder.action("selectTab:", &Options::selectTab)
        .action("checkBackupStorage:", &Options::checkBackupStorage)
        .action("deleteAnything:", &Options::updateWindow)
        .action("deleteAfterMonths:", &Options::updateWindow)
        .action("leaveDaylyAfterDays:", &Options::updateWindow)
        .action("leaveMonthlyAfterMonths:", &Options::updateWindow)
        .action("updateWindow:", &Options::updateWindow)
        .action("addStorage:", &Options::addStorageAction)
        .action("removeStorage:", &Options::removeStorageAction)
        .action("ok:", &Options::okAction)
        .action("cancel:", &Options::cancel)
        .action("periodStepped:", &Options::periodStepped)
        .action("verifyPeriodStepped:", &Options::verifyPeriodStepped);
    return builder.build();
  }();
  return info;
}

Options::~Options() {
  if (ui::Application* app = ui::Application::shared()) app->runLoop().cancelPerforms(this);
}

std::shared_ptr<Options> Options::load(CDPBackupList* controller) {
  auto options = std::make_shared<Options>();
  // Set before the layout is loaded, because awakeFromNib copies this pointer into m_delegate.
  options->m_pdpbackupList = controller;
  if (!options->loadWindow("options")) return nullptr;
  return options;
}

void Options::awakeFromNib() {
  if (m_optionsAwaked) return;
  StorageList::awakeFromNib();
  m_delegate.m_pbackupListDelegate = m_pdpbackupList;
  m_delegate.m_pstorageList = &m_state;
// Copies each outlet pointer as it is now; an outlet changed later in this object would not reach
// m_delegate.
#define TESSALY_OPTIONS_BIND(type, name) m_delegate.name = name;
  TESSALY_OPTIONS_OUTLETS(TESSALY_OPTIONS_BIND)
#undef TESSALY_OPTIONS_BIND
  if (m_window && !m_toolbar) m_delegate.m_toolbar = m_toolbar = m_window->toolbar();
  m_optionsAwaked = true;
  markSelectedTab();
}

void Options::setBackup(CBackupOutward* job, CBackupList* list, bool externalBackup, bool selectStorageMode) {
  m_delegate.setBackup(job, list, externalBackup, selectStorageMode);
  markSelectedTab();
}

void Options::markSelectedTab() {
  if (!m_toolbar) return;
  bool changed = false;
  for (auto& item : m_toolbar->m_items) {
    bool selected = item->m_tag == currentTab();
    changed = changed || item->m_selected != selected;
    item->m_selected = selected;
  }
  // The toolbar is told only when a mark really moved, so calling this again for the same tab
  // costs no update.
  if (changed) m_toolbar->changed();
}

int32_t Options::currentTab() const { return m_tabView ? m_tabView->indexOfSelectedItem() : 0; }

void Options::selectTab(ui::Object* sender) {
  int32_t tag = 0;
  // A toolbar item or a view names its tab by its tag; any other sender leaves tag at 0 and
  // selects the first tab.
  if (auto* item = dynamic_cast<ui::ToolbarItem*>(sender)) tag = item->m_tag;
  if (auto* view = dynamic_cast<ui::View*>(sender)) tag = view->tag();
  if (m_tabView) m_tabView->selectTabViewItemAtIndex(tag);
  markSelectedTab();
}

bool Options::validateToolbarItem(ui::ToolbarItem& item) {
  // For an external backup the items tagged 1 and 2 are disabled; items with other tags stay
  // enabled.
  return !((item.m_tag == 1 || item.m_tag == 2) && m_delegate.m_externalBackup);
}

std::string Options::objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) {
  if (column.m_identifier == "check") return row == m_delegate.m_backupStorageIndex ? "1" : "0";
  return StorageList::objectValue(table, column, row);
}

void Options::tableViewSelectionDidChange(ui::TableView&) { m_delegate.chooseSelectedStorage(); }
void Options::checkBackupStorage(ui::Object*) { m_delegate.chooseSelectedStorage(); }
void Options::updateWindow(ui::Object*) { m_delegate.updateWindow(); }

void Options::periodStepped(ui::Object*) {
  // The product is cut to a whole number before it is formatted: 2 on the stepper is passed as
  // 7200, 1.5 as 5400.
  if (m_stepperPeriod && m_textfieldPeriod) m_textfieldPeriod->setStringValue(COptions::periodText(
      static_cast<int64_t>(m_stepperPeriod->doubleValue() * 3600), 1));
}

void Options::verifyPeriodStepped(ui::Object*) {
  if (m_stepperVerifyPeriod && m_textfieldVerifyPeriod)
    m_textfieldVerifyPeriod->setStringValue(
        COptions::periodText(static_cast<int64_t>(m_stepperVerifyPeriod->doubleValue() * 3600), 168));
}

void Options::addStorageAction(ui::Object*) {
  const int32_t before = m_storageTableView ? m_storageTableView->numberOfRows() : 0;
  addStorageShow(nullptr, true, false);
  // A changed row count is the sign that a storage was added. The last row is then selected and
  // chosen for the job; with an unchanged count the earlier choice stays.
  if (m_storageTableView && m_storageTableView->numberOfRows() != before) {
    m_storageTableView->selectRowIndexes(m_storageTableView->numberOfRows() - 1, false);
    m_delegate.chooseSelectedStorage();
  }
}

void Options::showNewStorage(ui::Window* window) {
  // Asks for a storage only when the list is empty, so a dialog that already has storages opens
  // without the extra step.
  if (!m_storageTableView || m_storageTableView->numberOfRows() != 0) return;
  addStorageShow(window, true, false);
  if (m_storageTableView->numberOfRows() != 0) {
    m_storageTableView->selectRowIndexes(m_storageTableView->numberOfRows() - 1, false);
    m_delegate.chooseSelectedStorage();
  }
}

void Options::removeStorageAction(ui::Object*) {
  const int32_t before = m_storageTableView ? m_storageTableView->numberOfRows() : 0;
  m_state.removeStorage();
  if (!m_storageTableView || m_storageTableView->numberOfRows() == before) return;
  // The table normally insists on a selection, so the rule is lifted before deselectAll; otherwise
  // a neighbouring row could stay selected and be taken as the job's storage.
  m_storageTableView->setAllowsEmptySelection(true);
  m_storageTableView->deselectAll();
  m_delegate.chooseSelectedStorage();
  // In the common modes: the window itself runs modally, and the rule must come back while it is up.
  if (ui::Application* app = ui::Application::shared()) {
    // The delayed call holds only a weak reference, so it neither keeps a closed dialog alive nor
    // touches a destroyed one. This needs the object to be owned by a shared_ptr, as load() makes
    // it.
    std::weak_ptr<ui::Object> self = weak_from_this();
    app->runLoop().performAfterDelay(this, 1.0, ui::kCommonRunLoopModes, [self] {
      if (auto alive = self.lock()) static_cast<Options*>(alive.get())->disableEmptySelection();
    });
  }
}

void Options::disableEmptySelection() {
  if (m_storageTableView) m_storageTableView->setAllowsEmptySelection(false);
}

// Leaves m_ok as the caller set it: the base class's windowWillClose is called directly, because
// the override here clears m_ok and would turn an OK into a cancel.
void Options::close() {
  if (m_window) {
    m_window->setDelegate(nullptr);
    m_window->orderOut();
  }
  StorageList::windowWillClose(*m_window);
}

void Options::okAction(ui::Object*) {
  m_delegate.store();
  // When storing did not succeed the window stays open, so the user can correct the settings and
  // try again.
  if (!m_delegate.m_ok) return;  // the fatal box has been shown
  close();
}

void Options::cancel(ui::Object*) {
  m_delegate.m_ok = false;
  close();
}

void Options::windowWillClose(ui::Window& window) {
  // Closing the window without OK counts as a cancel.
  m_delegate.m_ok = false;
  StorageList::windowWillClose(window);
}

bool runOptionDialog(CDPBackupList& controller, CBackupOutward* job, CBackupList* list, bool externalBackup,
                     bool selectStorageMode) {
  ui::Application* app = ui::Application::shared();
  std::shared_ptr<Options> options = Options::load(&controller);
  if (!app || !options) return false;
  options->setBackup(job, list, externalBackup, selectStorageMode);
  // Only the storage selection mode looks for a parent window; otherwise, or without a main
  // window, the dialog runs on its own.
  ui::Window* parent = selectStorageMode ? app->mainWindow() : nullptr;
  if (parent && parent != options->m_window) {
    app->beginSheet(*options->m_window, *parent, nullptr);
    options->showNewStorage(parent);
    // The modal run starts only if the window is still attached as a sheet once showNewStorage has
    // returned.
    if (options->m_window->sheetParent()) app->runModalForWindow(*options->m_window);
    app->endSheet(*options->m_window, 0);
  } else {
    app->runModalForWindow(*options->m_window);
  }
  options->m_window->orderOut();
  return options->ok();
}
