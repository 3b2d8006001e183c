// The logic of the storage list window (StorageList) and of the storages tab of the job options
// (Options): the rows are the storage entries of one job list in list order; each row's availability
// is -1 (checking), 0 (unavailable) or 1 (available), kept in m_storageInformation by row; the used-in
// text names the jobs of this computer, or else of another computer, that write to the storage.
//
// Failures of the list itself (this computer's job list cannot be loaded or saved) go to the fatal box
// of the backup-list controller's UI port. A storage whose file system cannot be built, or whose check
// answers an error, is shown unavailable and logged: one bad entry must not make the list unusable.
//
// Threads: main thread only. Nothing here is owned but the availability rows.
#pragma once

#include <string>

#include "app/ui/Controls.h"
#include "app/ui/TableView.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"

// The window that runs the set-up dialog for the list (the StorageList controller).
class IStorageListOwner {
 public:
  virtual ~IStorageListOwner() = default;
  // Runs the set-up dialog over the parent (null: the application's modal or main window) to its end;
  // alreadyAddedUrl receives the URL of a storage that was registered already, else stays empty.
  virtual void showAddStorageWindow(ui::Window* parent, bool newStorage, bool anotherComputers,
                                    TString& alreadyAddedUrl) = 0;
};

class CStorageList {
 public:
  // The entry of the row (null beyond the list or without a list).
  CBackupStorage* storageAt(int32_t row) const;
  int32_t rowCount() const;
  // -1 checking (also beyond the rows), 0 unavailable, 1 available.
  int32_t availability(int32_t row) const;

  // Shows the list's storages and selects the first row whose URL equals `url` byte for byte (none
  // for an empty or unknown URL), scrolling it into view.
  void setBackupList(CBackupList* list, const TString& url);
  // Selects the first row among the first `limit` rows (-1: all) with the URL; answers whether one was.
  bool selectRowWithUrl(const TString& url, int32_t limit);

  // The availability pass: sizes the rows to the list and asks every row anew; while a row's check is
  // pending it keeps what it shows (checking until its first answer), and a later pass collects it.
  void checkAvailability();
  // Forgets every answer: all rows show checking until the next pass.
  void networkChanged();
  // Remove and edit are usable only while more than one storage is left.
  void updateInterface();

  // The cell texts.
  std::string storageText(int32_t row) const;
  std::string pathText(int32_t row) const;
  std::string statusText(int32_t row) const;
  std::string statusImage(int32_t row) const;
  std::string usedInText(int32_t row);
  // "%s\n%s": URL and user name of the selected row (both empty with nothing selected).
  std::string copyText() const;

  // Runs the set-up dialog through the owner and shows the list again: scrolls to the new last row
  // when rows were added, or selects the row of a storage that was registered already.
  void addStorage(ui::Window* parent, bool newStorage, bool anotherComputers);
  // Asks, then removes the selected row's entry from the job list (its availability row with it) and
  // saves the list; the storage itself and the jobs that name it stay as they are.
  void removeStorage();

  ui::Window* m_window = nullptr;
  ui::TableView* m_storageTableView = nullptr;
  ui::Button* m_deleteButton = nullptr;
  ui::Button* m_editStorage = nullptr;
  ui::Button* m_addButton = nullptr;
  CBackupList* m_pbackupList = nullptr;     // the job list shown; not owned
  CDPBackupList* m_pdpbackupList = nullptr; // the controller; not owned
  IStorageListOwner* m_powner = nullptr;    // not owned
  array<SStorageInformation> m_storageInformation;
};
