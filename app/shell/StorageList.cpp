/*
 * Connects the storage list window to m_state, which supplies the texts and images of the rows and
 * carries out adding and removing. Loading the layout leads to awakeFromNib, which hands the
 * outlets to m_state, makes this object the delegate of window and table, and starts the timer and
 * the environment observer. Closing the window undoes this in windowWillClose and ends the modal
 * run. The controller has to be set before the layout is loaded, since awakeFromNib copies it.
 */
#include "app/shell/StorageList.h"

#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/Pasteboard.h"
#include "foundation/tracelog.h"

// The strings are the names by which outlets and actions are found. "networkChanged:" is also
// passed to the environment observer in awakeFromNib, so the two have to change together.
const ui::ClassInfo& StorageList::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<StorageList>("StorageList", &ui::Object::staticClassInfo())
                                        .outlet("m_window", &StorageList::m_window)
                                        .outlet("m_storageTableView", &StorageList::m_storageTableView)
                                        .outlet("m_deleteButton", &StorageList::m_deleteButton)
                                        .outlet("m_editStorage", &StorageList::m_editStorage)
                                        .outlet("m_addStorageButton", &StorageList::m_addStorageButton)
                                        .outlet("m_copyButton", &StorageList::m_copyButton)
                                        .action("addStorage:", &StorageList::addStorage)
                                        .action("removeStorage:", &StorageList::removeStorage)
                                        .action("editStorage:", &StorageList::editStorage)
                                        .action("copy:", &StorageList::copy)
                                        .action("networkChanged:", &StorageList::networkChangedAction)
                                        .build();
  return info;
}

// The state keeps a plain pointer back to this object; as a member it is destroyed along with it.
StorageList::StorageList() { m_state.m_powner = this; }

StorageList::~StorageList() {
  // Does nothing more when windowWillClose has already run, because the timer id is then 0 and the
  // observer null.
  detach();
  releaseNibsOfOwner(this);
}

std::shared_ptr<StorageList> StorageList::load(CDPBackupList* controller) {
  auto list = std::make_shared<StorageList>();
  list->m_pdpbackupList = controller;
  if (!list->loadWindow()) return nullptr;
  return list;
}

bool StorageList::loadWindow(const char* layout) {
  // Cleared so that awakeFromNib does its work again for the outlets of a newly loaded layout.
  m_bawaked = false;
  return loadNibNamed(layout, this, nullptr) && m_window && m_storageTableView;
}

void StorageList::awakeFromNib() {
  if (m_bawaked) return;
  m_state.m_window = m_window;
  m_state.m_storageTableView = m_storageTableView;
  m_state.m_deleteButton = m_deleteButton;
  m_state.m_editStorage = m_editStorage;
  m_state.m_addButton = m_addStorageButton;
  m_state.m_pdpbackupList = m_pdpbackupList;
  if (m_window) m_window->setDelegate(this);
  if (m_storageTableView) {
    m_storageTableView->setDataSource(this);
    m_storageTableView->setDelegate(this);
    m_storageTableView->reloadData();
    if (ui::TableColumn* check = m_storageTableView->columnWithIdentifier("check")) {
      check->m_hidden = true;
      check->changed();
    }
  }
  // On a first load no job list is set yet, and setBackupList fills the rows later. After a reload
  // the list is already there and is shown at once.
  if (m_state.m_pbackupList) {
    m_state.checkAvailability();
    m_state.updateInterface();
  }
  m_bawaked = true;
  // Common modes: the pass goes on while the set-up sheet or another modal window is up.
  if (ui::Application* app = ui::Application::shared()) {
    // A timer left from an earlier load is ended first, or two passes would run side by side. The
    // block holds a plain this, so detach has to end the timer before the object goes.
    if (m_timer) app->runLoop().invalidateTimer(m_timer);
    m_timer = app->runLoop().addTimer(5.0, true, ui::kCommonRunLoopModes, [this] { checkAvalible(); });
  }
  EErrorCode status;
  m_environmentChanged = EnvironmentChanged::environmentChanged(this, "networkChanged:", status);
  // A missing observer is only logged: the timed pass still runs, but mounts and network changes
  // no longer reset the rows.
  if (!m_environmentChanged)
    logMessage(kTraceFailure, "storage list: %s (%i)", status.m_message.c_str(), static_cast<int>(status.m_level));
}

void StorageList::setBackupList(CBackupList* list, const TString& selectAlreadyAdded) {
  m_state.setBackupList(list, selectAlreadyAdded);
}

void StorageList::runModal() {
  ui::Application* app = ui::Application::shared();
  if (!app || !m_window) return;
  // Closing the window may drop the last outside reference during the modal run; this one keeps
  // the object until the run returns. It needs an object already held by a shared pointer, as load
  // creates it.
  std::shared_ptr<ui::Object> keep = shared_from_this();
  app->runModalForWindow(*m_window);
}

void StorageList::addStorage(ui::Object*) {
  if (m_pdpbackupList) m_pdpbackupList->m_submitReport.addUserAction("add storage");
  m_state.addStorage(nullptr, true, true);
}

void StorageList::removeStorage(ui::Object*) { m_state.removeStorage(); }

void StorageList::editStorage(ui::Object*) {
  const int32_t row = m_storageTableView ? m_storageTableView->selectedRow() : -1;
  // No selected row, or no table, gives -1; past this point the table is therefore not null.
  if (row == -1) return;
  CBackupStorage* storage = m_state.storageAt(row);
  if (m_holder->loadWindow()) {
    // A row without a storage opens the dialog with three empty texts.
    m_holder->setupPath(storage ? storage->m_url : TString(), storage ? storage->m_user : TString(),
                        storage ? storage->m_password : TString());
    m_holder->showWindow(nullptr);
  }
  m_storageTableView->reloadData();
  updateInterface();
}

void StorageList::copy(ui::Object*) {
  ui::Pasteboard& board = ui::Pasteboard::generalPasteboard();
  board.clearContents();
  board.setString(m_state.copyText());
}

void StorageList::showAddStorageWindow(ui::Window* parent, bool newStorage, bool anotherComputers,
                                       TString& alreadyAddedUrl) {
  // When the dialog cannot be loaded, alreadyAddedUrl keeps the caller's value. Otherwise the mode
  // is set before the dialog is shown and the URL is read after showWindow returns.
  if (!m_holder->loadWindow()) return;
  m_holder->setSelectMode(newStorage, anotherComputers);
  m_holder->showWindow(parent);
  alreadyAddedUrl = m_holder->alreadyAddedUrl();
}

int32_t StorageList::numberOfRowsInTableView(ui::TableView&) { return m_state.rowCount(); }

// The column's identifier picks the text; an identifier not listed here, such as that of the
// hidden "check" column, gives an empty one.
std::string StorageList::objectValue(ui::TableView&, ui::TableColumn& column, int32_t row) {
  const std::string& id = column.m_identifier;
  if (id == "storage") return m_state.storageText(row);
  if (id == "path") return m_state.pathText(row);
  if (id == "status") return m_state.statusText(row);
  if (id == "usedIn") return m_state.usedInText(row);
  return std::string();
}

void StorageList::willDisplayCell(ui::TableView&, ui::Cell& cell, ui::TableColumn& column, int32_t row) {
  if (column.m_identifier == "storage") cell.m_image = m_state.statusImage(row);
}

void StorageList::detach() {
  if (m_timer)
    if (ui::Application* app = ui::Application::shared()) app->runLoop().invalidateTimer(m_timer);
  // The id is cleared even without an application, so a later call does not end the same timer
  // twice.
  m_timer = 0;
  if (m_environmentChanged) m_environmentChanged->invalidate();
  m_environmentChanged.reset();
}

// Window and table let go of this object first, then the timer and observer stop, and only then
// does stopModal let runModal return. Clearing m_bawaked allows a later load to wire everything
// again.
void StorageList::windowWillClose(ui::Window&) {
  if (m_window) m_window->setDelegate(nullptr);
  if (m_storageTableView) {
    m_storageTableView->setDelegate(nullptr);
    m_storageTableView->setDataSource(nullptr);
  }
  m_bawaked = false;
  detach();
  if (ui::Application* app = ui::Application::shared()) app->stopModal();
}
