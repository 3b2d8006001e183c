// The window controller of the storage set-up dialog (layout "backup"): the layout's owner. It holds
// the dialog's state (CSetBackupFolderDelegate.h) by value, connects the state's control wrappers to
// the layout's controls (the outlets carry the state's member names), and hands the controls' events
// to the state: typed text, Back, the secured and different-port boxes, the sign-in button, the kinds
// list's choice. It also serves the kinds list and the drive list.
//
// The layout is loaded anew for every use with a fresh controller as owner; awakeFromNib starts the
// state on the kinds page; OK goes forward through the state. The pages' lists of found storages,
// problems and remote folders come with the set-up workers.
//
// Threads: main thread only. Ownership: shared (a ui::Object); the layout's controls are the layout's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/CSetBackupFolderDelegate.h"
#include "app/shell/SelectBackupFolderHolder.h"
#include "app/ui/Controls.h"
#include "app/ui/TableView.h"

class SetBackupFolderDelegate : public ui::Object,
                                public ISetBackupFolderDelegate,
                                public ISetBackupFolderOwner,
                                public ui::ITextFieldDelegate,
                                public ui::ITableViewDataSource,
                                public ui::ITableViewDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Makes this controller the dialog that SelectBackupFolderHolder shows, registering what it adds
  // with `backupList` (the application's controller, not owned, which must outlive every dialog shown;
  // null: the dialog registers nothing until a test hands it a list). Main thread, before the first
  // holder loads its window.
  static void registerDialog(CDPBackupList* backupList = nullptr);
  // The controller `backupList` is going: dialogs made from now on are given none. Main thread.
  static void forgetBackupList(CDPBackupList* backupList);

  // Starts the state once the layout is connected (text fields report their changes here).
  void awakeFromNib() override;

  // What the holder asks (SelectBackupFolderHolder.h): the window; the URL found registered already
  // (empty unless the dialog ended so); whether a new storage or another computer's backup is looked
  // for; a stored share's address and login put into the share page to edit it; the sheet's end.
  ui::Window* setupWindow() override { return window(); }
  TString alreadyAddedUrl() override;
  void setSelectMode(bool newStorage, bool anotherComputer) override;
  void setupPath(const TString& path, const TString& user, const TString& password) override;
  void windowWillClose() override {}

  // Actions of the layout.
  void cancel(ui::Object* sender);                  // Back, or Cancel on the kinds page
  void enterCredentialSecured(ui::Object* sender);  // the secured box switches the address's scheme
  void enterCredentialPort(ui::Object* sender);     // the different-port box enables the port field
  void oauth2Button(ui::Object* sender);            // the sign-in page's button
  void stop(ui::Object* sender);                    // Stop of the modal wait
  void ok(ui::Object* sender);                      // Next / Add storage: the way forward

  // The removable volumes now mounted (platform/removablemedia.h), or what `m_listVolumes` gives.
  void updateUsb(std::vector<TString>& volumes) override;
  void controlTextDidChange(ui::TextField& field) override;
  // The kinds list (13 rows, one per kind, column "main"), the drive list (one row per volume) and the
  // problems list (one row per problem the last check found: its title).
  int32_t numberOfRowsInTableView(ui::TableView& table) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  // A row chosen in the kinds list becomes the storage kind; one in the drive list the drive.
  void tableViewSelectionDidChange(ui::TableView& table) override;

  CSetBackupFolderDelegate m_delegate;
  // The dialog's window (outlet "m_window", shared with the state's wrapper).
  ui::Window* window() const { return m_delegate.m_window.control(); }
  // Replaces the volume lister (tests give their own); null: the mount table's removable media.
  std::function<std::vector<TString>()> m_listVolumes;
};
