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
#include <memory>
#include <string>
#include <vector>

#include "app/shell/CSetBackupFolderDelegate.h"
#include "app/shell/EnvironmentChanged.h"
#include "app/shell/IOwnerView.h"
#include "app/shell/SelectBackupFolderHolder.h"
#include "app/ui/Controls.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"

class NewFolder;
class SelectRegion;

class SetBackupFolderDelegate : public ui::Object,
                                public ISetBackupFolderDelegate,
                                public ISetBackupFolderOwner,
                                public ui::ITextFieldDelegate,
                                public ui::ITableViewDataSource,
                                public ui::ITableViewDelegate,
                                public ui::IOutlineViewDataSource,
                                public IOwnerView {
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

  // Starts the state once the layout is connected (text fields report their changes here), and the
  // observer of mounts and network changes that refreshes the drive list.
  void awakeFromNib() override;
  ~SetBackupFolderDelegate() override;
  // The classes of the dialog's small sheets ("newfolder", "selectregion") and list cells. Main thread.
  static void registerClasses();

  // What the holder asks (SelectBackupFolderHolder.h): the window; the URL found registered already
  // (empty unless the dialog ended so); whether a new storage or another computer's backup is looked
  // for; a stored share's address and login put into the share page to edit it; the sheet's end.
  ui::Window* setupWindow() override { return window(); }
  TString alreadyAddedUrl() override;
  void setSelectMode(bool newStorage, bool anotherComputer) override;
  void setupPath(const TString& path, const TString& user, const TString& password) override;
  // The sheet's end: the drive list's observer stops.
  void windowWillClose() override;

  // Actions of the layout.
  void cancel(ui::Object* sender);                  // Back, or Cancel on the kinds page
  void enterCredentialSecured(ui::Object* sender);  // the secured box switches the address's scheme
  void enterCredentialPort(ui::Object* sender);     // the different-port box enables the port field
  void oauth2Button(ui::Object* sender);            // the sign-in page's button
  void stop(ui::Object* sender);                    // Stop of the modal wait
  void ok(ui::Object* sender);                      // Next / Add storage: the way forward
  void selectManually(ui::Object* sender);          // the browse button: the server's folders on their page

  // The lists and choosers of the pages (SetBackupFolderDelegateLists.cpp).
  void scanAgain(ui::Object* sender);             // the problems page: check the place again, or back
  void usePrivateKey(ui::Object* sender);         // key controls shown, then the key chooser
  void privateKeyBrowse(ui::Object* sender);      // the key chooser
  void shouldEncryptStorage(ui::Object* sender);  // the password fields follow the box
  void signup(ui::Object* sender);                // a provider preset's sign-up page, in the browser
  void askSupport(ui::Object* sender);            // the storage set-up help page with the failure
  void showProblemInfo(ui::Object* sender);       // the selected problem's explanation page
  void localFolderBrowse(ui::Object* sender);     // the local-folder page's chooser
  // The share page's chooser: a folder on a mounted network share becomes the share's address, with
  // the login of a matching internet record of the keychain; a local folder is taken as it is.
  void chooseStorage(ui::Object* sender);
  // The mount and network observer's callback: the drive list is refreshed.
  void updateUSB(ui::Object* sender);
  // Asks for one region of `regions` in the "selectregion" sheet on the dialog's window; the chosen
  // region's name, or "" when there is none to choose.
  TString askRegion(const std::vector<TString>& regions) override;
  // The help page's address for a failed attempt: `page`, "?", then "serveraddressform=", "email=",
  // "name=" and "query=" with the address, mail address, name and error, each present one
  // percent-encoded (with "/:@." too) and ended by "&". Pure.
  static TString supportAddress(const std::string& page, const TString& address, const TString& email,
                                const TString& name, const TString& error);

  // On the drives page only: `volumes` becomes the removable volumes now mounted
  // (EnvironmentChanged::getListOfEjectableMedia), or what `m_listVolumes` gives; elsewhere it stays.
  void updateUsb(std::vector<TString>& volumes) override;
  void controlTextDidChange(ui::TextField& field) override;
  // Each list on its own page only (none elsewhere): the kinds list 13 rows (column "main"), the found
  // storages and the drives one row each, or one row that says none was found; the problems list, on
  // any page, one row per problem the last check found.
  int32_t numberOfRowsInTableView(ui::TableView& table) override;
  std::string objectValue(ui::TableView& table, ui::TableColumn& column, int32_t row) override;
  // The rows' second and third lines and images, drawn by the list cells (ProtocolListCell.h).
  void willDisplayCell(ui::TableView& table, ui::Cell& cell, ui::TableColumn& column, int32_t row) override;
  // A row chosen in the kinds list becomes the storage kind; one in the drive list the drive; one in the
  // found storages the storage (OK reads "Next" for an encrypted one, "Add storage" otherwise).
  void tableViewSelectionDidChange(ui::TableView& table) override;

  // The browse page's folder tree (SetBackupFolderDelegateBrowser.cpp). Nothing of it works without the
  // state's tree: no rows, and the messages do nothing.
  int32_t numberOfChildrenOfItem(ui::OutlineView& outline, void* item) override;
  void* child(ui::OutlineView& outline, int32_t index, void* item) override;
  // Folders and links to folders; only they may be selected, the other rows are drawn disabled.
  bool isItemExpandable(ui::OutlineView& outline, void* item) override;
  // The name column: the row's title; the type column: "Folder", a file's size, "link to "<target>"",
  // "Link to folder", "Link to file", "--"; nothing for a message row.
  std::string objectValue(ui::OutlineView& outline, ui::TableColumn& column, void* item) override;
  bool shouldSelectRow(ui::TableView& table, int32_t row) override;
  // The new-folder sheet; a name given creates the folder below the selected one on the list worker.
  void newFolder(ui::Object* sender);
  // The browser model's messages (IOwnerView.h).
  void deleteDPFilesystemNodes(const TDPFileSystemNodeArray& nodes) override;
  void moveDPFileSystemNode(const TDPFileSystemItem& item, CDPFileSystemNode* node) override;
  void updateTreeNode(CDPFileSystemNode* node, bool reloadChilds) override;
  void expandTreeNode(CDPFileSystemNode* node) override;
  void selectTreeNode(CDPFileSystemNode* node) override;
  void selectPath(const TString& path) override;
  // The listing could not reach the path to select: shown as a folder that cannot be used.
  void cannotSelect(const TString& title) override;
  // A finished command of the tree's workers: the list worker's, else the check worker's.
  void commandReady(IAsyncGuiCommand* command) override;
  // A folder check's verdict: OK follows it; a refusal offers the support panel.
  void folderInfo(const TString& message, bool ok) override;
  void updateLayout();

  CSetBackupFolderDelegate m_delegate;
  // The dialog's window (outlet "m_window", shared with the state's wrapper).
  ui::Window* window() const { return m_delegate.m_window.control(); }
  // Replaces the volume lister (tests give their own); null: the mount table's removable media.
  std::function<std::vector<TString>()> m_listVolumes;
  // The folder chooser (prompt, title, message, files allowed, folders allowed); null: chooseFolder of
  // Restore.h. Tests give their own.
  std::function<TString(const TString&, const TString&, const TString&, bool, bool)> m_chooseFolder;
  // The mount table the share chooser reads, and the keychain file it takes logins from (empty: the
  // user's).
  std::string m_mountTable = EnvironmentChanged::kMountTable;
  std::string m_keychainPath;
  // The storage set-up help page (the maker's "storage_help_page"); empty hides the support button.
  std::string m_supportPage;

  // Outlets of the small sheets' layouts, filled when they are loaded with this owner.
  ui::Window* m_newFolderWindow = nullptr;
  NewFolder* m_newFolderDelegate = nullptr;
  ui::Window* m_selectRegionWindow = nullptr;
  SelectRegion* m_selectRegionDelegate = nullptr;

 private:
  CFPStorageListTree* tree() const;
  ui::OutlineView* outline() const;
  CDPFileSystemNode* selectedFolderNode() const;
  void* itemWithNode(CDPFileSystemNode* node);
  void releaseItems(CDPFileSystemNodeArray& nodes);
  void willDisplayOutlineCell(ui::Cell& cell, ui::TableColumn& column, int32_t row);
  // The selected folder is checked on the check worker (a newer selection cancels an older check).
  void checkSelectedFolder();
  std::vector<TDPFileSystemItem> m_releasedItems;
  TString chosenFolder(const TString& prompt, const TString& title, const TString& message, bool files, bool folders);
  // Loads a small sheet's layout and runs its window as a sheet on the dialog's window.
  bool runSmallSheet(const char* layout, ui::Window* SetBackupFolderDelegate::*window,
                     const std::function<void()>& beforeRun);
  std::unique_ptr<EnvironmentChanged> m_usbChanged;
};
