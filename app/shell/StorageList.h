// The storage list window (layout "storagelist"): the storages of a job list with where each is used
// and whether it can be reached, and the buttons to add, remove, edit and copy one. Its logic is the
// CStorageList member; the controller feeds the table, runs the availability pass every 5.0 seconds in
// the common run-loop modes (so the pass goes on under the set-up sheet and other modal windows), and
// runs the set-up dialog through a SelectBackupFolderHolder.
//
// Opening: load the layout with a StorageList as owner, setBackupList, then run the window modally;
// closing the window ends that run and stops the timer, so an answer that would arrive later is never
// asked for. While the window is up, a volume mounted or unmounted or a change of the network makes
// every row show checking again (networkChanged), so the next pass asks every storage anew.
//
// Threads: main thread only. Ownership: shared (layouts keep their owners by shared pointer); the job
// list and the controller are not owned.
#pragma once

#include <memory>

#include "app/shell/CStorageList.h"
#include "app/shell/EnvironmentChanged.h"
#include "app/shell/SelectBackupFolderHolder.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"

class StorageList : public ui::Object,
                    public ui::ITableViewDataSource,
                    public ui::ITableViewDelegate,
                    public ui::IWindowDelegate,
                    public IStorageListOwner {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  StorageList();
  ~StorageList() override;

  // The window's storage list for the controller (whose local list and fatal port it uses).
  static std::shared_ptr<StorageList> load(CDPBackupList* controller);
  // Loads the layout "storagelist" with this owner; false when it cannot be loaded.
  bool loadWindow(const char* layout = "storagelist");

  // Shows the list's storages and selects the row of the URL (none for empty or unknown).
  void setBackupList(CBackupList* list, const TString& selectAlreadyAdded);
  // Runs the window modally until it closes.
  void runModal();
  void updateInterface() { m_state.updateInterface(); }
  void networkChanged() { m_state.networkChanged(); }
  // The environment observer's action: a volume came or went, or the network changed.
  void networkChangedAction(ui::Object*) { networkChanged(); }
  // The availability pass (the timer's work).
  void checkAvalible() { m_state.checkAvailability(); }
  // CStorageList::addStorage over the given window (null: none), for the job options.
  void addStorageShow(ui::Window* parent, bool newStorage, bool anotherComputers) {
    m_state.addStorage(parent, newStorage, anotherComputers);
  }
  CStorageList& state() { return m_state; }

  // Actions.
  void addStorage(ui::Object* sender);
  void removeStorage(ui::Object* sender);
  void editStorage(ui::Object* sender);
  void copy(ui::Object* sender);

  // IStorageListOwner: loads a fresh set-up dialog and runs it.
  void showAddStorageWindow(ui::Window* parent, bool newStorage, bool anotherComputers, TString& alreadyAddedUrl) override;

  // Table.
  int32_t numberOfRowsInTableView(ui::TableView& table) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  void willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column, int32_t row) override;
  // Window: ends the modal run, stops the timer.
  void windowWillClose(ui::Window& window) override;

  void awakeFromNib() override;

  // Outlets.
  ui::Window* m_window = nullptr;
  ui::TableView* m_storageTableView = nullptr;
  ui::Button* m_deleteButton = nullptr;
  ui::Button* m_editStorage = nullptr;
  ui::Button* m_addStorageButton = nullptr;
  ui::Button* m_copyButton = nullptr;

  CDPBackupList* m_pdpbackupList = nullptr;  // not owned
  std::shared_ptr<SelectBackupFolderHolder> m_holder = std::make_shared<SelectBackupFolderHolder>();

 protected:
  // Stops the availability timer and the environment observer.
  void detach();
  CStorageList m_state;
  bool m_bawaked = false;
  uint64_t m_timer = 0;
  std::unique_ptr<EnvironmentChanged> m_environmentChanged;
};
