// The state of the storage set-up dialog (layout "backup"): the wizard in which a person picks a
// storage kind, says where the storage is and how to log in, and adds it. The dialog's window
// controller (SetBackupFolderDelegate.h) holds it by value, connects its control wrappers to the
// layout's controls and forwards the controls' events to it.
//
// The state decides which page (mode) shows and with which texts, defaults and enabling; how Back
// walks back and how the dialog closes; the drive list; the support panel offered after a failure;
// the first steps of a cloud sign-in; and the window sizes that go with the support panel and the
// browse page. A page shown anew resets its fields, unless Back brought it (keepValues).
//
// Pages (m_mode), each one tab of m_tabVew:
//   1 network share (tab 10)     4 storage kinds (tab 3)        5 credentials (tab 4)
//   6 storages found (tab 5)     7 browse the server (tab 6)    8 password of a storage (tab 2)
//   9 new storage (tab 1)       10 name of a new storage (7)   11 local folder (tab 8)
//  12 drives (tab 9)            13 problems found (tab 11)     14 cloud sign-in (tab 12)
//
// Secrets: the share's and the credentials page's password fields are secure fields, so the window
// page never receives their text (a sign-in puts the obtained credential there). User names and
// passwords never enter a URL (storagelocation.h).
//
// Threads: main thread only, apart from the flags marked atomic, which the set-up workers and the
// modal wait read while the main thread sets them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/shell/CFPStorageListTree.h"
#include "app/shell/CFindStoragesThread.h"
#include "app/shell/CSetupThread.h"
#include "app/shell/storagelocation.h"
#include "app/ui/CGuiButton.h"
#include "app/ui/CGuiColumn.h"
#include "app/ui/CGuiImageView.h"
#include "app/ui/CGuiOutlineView.h"
#include "app/ui/CGuiProgressIndicator.h"
#include "app/ui/CGuiSecureTextField.h"
#include "app/ui/CGuiTabView.h"
#include "app/ui/CGuiTableView.h"
#include "app/ui/CGuiTextField.h"
#include "app/ui/CGuiView.h"
#include "app/ui/CGuiWindow.h"
#include "engine/controller/CDPBackupList.h"
#include "foundation/TString.h"
#include "foundation/array.h"

class CStorageExistThread;

// What the state asks of the dialog's window controller.
class ISetBackupFolderOwner {
 public:
  virtual ~ISetBackupFolderOwner() = default;
  // Fills `volumes` with the paths of the removable volumes now mounted (replacing what it held).
  virtual void updateUsb(std::vector<TString>& volumes) = 0;
  // Lets the person choose one of an object store's regions (two or more); answers the chosen one, or
  // the empty text. Default: the empty text.
  virtual TString askRegion(const std::vector<TString>& regions) {
    (void)regions;
    return TString();
  }
};

// The pages of the dialog.
enum ESetupMode : int32_t {
  kSetupModeShare = 1,
  kSetupModeKinds = 4,
  kSetupModeCredentials = 5,
  kSetupModeFoundStorages = 6,
  kSetupModeBrowse = 7,
  kSetupModeStoragePassword = 8,
  kSetupModeNewStorage = 9,
  kSetupModeNewName = 10,
  kSetupModeLocalFolder = 11,
  kSetupModeDrives = 12,
  kSetupModeProblems = 13,
  kSetupModeSignIn = 14,
};

class CSetBackupFolderDelegate {
 public:
  CSetBackupFolderDelegate();
  // A remote-folder tree still alive goes without telling the owner view (which goes with the state).
  ~CSetBackupFolderDelegate();
  CSetBackupFolderDelegate(const CSetBackupFolderDelegate&) = delete;
  CSetBackupFolderDelegate& operator=(const CSetBackupFolderDelegate&) = delete;

  // The start, once the window's wrappers are connected (later calls do nothing): the owner and the
  // backup list (neither owned; either may be null), kind 0, secured, a new storage offered, and the
  // kinds page.
  void awake(ISetBackupFolderOwner* owner, CDPBackupList* backupList);

  // Shows the page of `mode` (ESetupMode): its tab, the OK and Cancel titles, and the page's texts
  // and defaults; keepValues (only Back passes it) keeps what was entered on the page. Leaving the
  // browse page gives the window its former size back. A mode outside 1 to 14 only records the mode.
  void setMode(int32_t mode, bool keepValues);
  // The Cancel / Back button: the kinds page closes the dialog; every other page removes the support
  // panel and shows the page before it, keeping that page's values.
  void back();
  // Removes the support panel, detaches the lists from their sources, and ends the dialog's modal run.
  void closeDialog();
  // Refreshes the drive list from the owner: on the drives page OK is enabled exactly when a drive
  // is there; with drives, the selected one (the first when none is) becomes m_usbPath; without, m_usbPath keeps its value.
  void updateUsb();
  // Remembers a failure that the person may report (address and error text) and, when the panel may
  // be offered and is not shown yet, shows the support panel in a strip added at the bottom of the
  // window (the window grows by the panel's height). Never shows a second panel.
  void offerSupport(const TString& address, const TString& error);
  // The sign-in page's button: asks the kind's back-end for the provider's consent page and opens it
  // with the page opener; a failure up to here is shown in m_oauth2Error with the support panel offered
  // (the page stays) and answers false. Once the browser is open, the sign-in worker (COAuth2Thread.h)
  // waits for it under the modal wait.
  // Signed in: "storage select=%i" is recorded, the credentials page shows with the account and the
  // credential in its user-name and password fields, and the answer is true. A failed sign-in shows
  // its error in m_oauth2Error with the support panel offered; Stop leaves the page with m_oauth2Error
  // empty; both answer false.
  bool startOAuth2();
  // Makes sure that an object-store address with regions names one (credentials page): true when the
  // address needs none, names one already, the store offers fewer than two, or the person chose one
  // now (the address field and m_enterCredentialValidAddress then carry it behind an apostrophe);
  // false when listing the regions failed (m_enterCredentialError holds why, the support panel is
  // offered) or was stopped (m_enterCredentialError emptied). Main thread.
  bool ensureRegion();
  // The browse button: after ensureRegion, builds a fresh remote-folder tree (CFPStorageListTree.h)
  // for the credentials address, its port and login, and shows the browse page. Main thread.
  void selectManually();

  // Runs a set-up worker under the dialog's modal wait (setupwait.h), with the dialog's OK, Back and
  // browse buttons hidden, its progress indicator and Stop shown. True: the run returned and `worker`
  // holds it; false: stopped, `worker` is empty and the worker frees itself.
  // `hideBrowseButton` false leaves the browse button shown (disabled with the other controls).
  bool waitForWorker(std::unique_ptr<CSetupThread>& worker, bool hideBrowseButton = true);

  // The OK button ("Next" / "Add storage"): the way forward from the page shown. A page that only
  // chooses moves to the next page; a page that completes a location checks it with set-up workers
  // under the modal wait and moves on, or shows the failure in the page's status field with the
  // support panel offered. Stop during a wait leaves the page with its status emptied. Main thread.
  void ok();
  // Checks the place of the current location for a new storage (storagechecks.h) under the modal
  // wait: true when the check ran, m_problems then holds what it found (possibly nothing) and the
  // problems list is reloaded; false when it was stopped (nothing shown, the page's status field
  // emptied) or failed (the support panel and the message "cannot check storage"). Main thread.
  bool checkStorage();

  // The reaction to a person's change of a text field (`control` is the changed field): the OK
  // rules of the share and local-folder pages, the guarded credentials address, the new storage's
  // URL (storagelocation.h). Nothing unless every location field still takes user changes.
  void textChanged(const ui::Object* control);
  // Keeps the credentials address beginning with the kind's default URL (storagelocation.h).
  void validateAddress();
  // The location of the chosen kind (storagelocation.h): URL, user name and password.
  void currentLocation(TString& url, TString& user, TString& password) const;
  // The credentials page's password slot, or "usekey://" and the key file's path.
  TString passwordText() const;
  // The dialog's location fields as the controls hold them now.
  SStorageLocationFields locationFields() const;

  int32_t currentMode() const { return m_mode; }

  bool m_awaked = false;
  bool m_addNewStorage = true;
  bool m_anotherComputerIncluded = false;
  int32_t m_protocolIndex = 0;
  bool m_secured = true;
  bool m_verifyPasswordDirect = false;
  bool m_storageAlreadyAdded = false;
  TString m_alreadyAddedUrl;
  TString m_usbPath;

  // Credentials page.
  CGuiImageView m_enterCredentialImage;
  CGuiTextField m_enterCredentialLabel;
  CGuiTextField m_enterCredentialAddress;
  CGuiTextField m_enterCredentialUsername;
  CGuiSecureTextField m_enterCredentialPassword;
  CGuiTextField m_enterCredentialKey;
  CGuiTextField m_enterCredentialPort;
  CGuiButton m_enterCredentialDifferentPort;
  TString m_enterCredentialValidAddress;
  CGuiButton m_enterCredentialSecured;
  CGuiButton m_privateKeyBrowse;
  CGuiButton m_usePrivateKey;
  CGuiTextField m_privateKeyLabel;
  CGuiTextField m_enterCredentialError;
  CGuiButton m_signup;
  CGuiTextField m_enterCredentialUsernameLabel;
  CGuiTextField m_enterCredentialPasswordLabel;

  int32_t m_mode = 0;
  bool m_resetup = false;
  CGuiButton m_browseManually;
  CGuiTableView m_selectStorage;
  CGuiTableView m_selectProtocol;
  CGuiTabView m_tabVew;
  CGuiButton m_ok;
  CGuiButton m_cancel;
  CGuiWindow m_window;
  CGuiButton m_stop;
  // Set by Stop while the modal wait polls it.
  std::atomic<bool> m_stopOperation{false};
  bool m_sizeChanged = false;
  CGuiSize m_size;

  // New storage's name, local folder, drives.
  CGuiTextField m_createStorageName;
  CGuiTextField m_createStorageURL;
  CGuiTextField m_localFolderPath;
  CGuiTextField m_localFolderStatus;
  std::vector<TString> m_usbVolumes;
  CGuiTableView m_usbTableView;

  // Browse page.
  CGuiOutlineView m_selectManuallyOutlineView;
  CGuiColumn m_selectManuallyOutlineViewNameColumn;
  CGuiColumn m_selectManuallyOutlineViewTypeColumn;
  CGuiTextField m_pathInsideServer;
  CGuiButton m_newFolder;
  CGuiTextField m_selectManuallyStatus;
  CGuiProgressIndicator m_selectManuallyStatusProgress;
  CGuiImageView m_selectManuallyStatusImage;
  CGuiTableView m_storageProblems;

  // Network-share page.
  CGuiTextField m_actionDescription;
  CGuiTextField m_storageAddress;
  CGuiTextField m_storageUserName;
  CGuiSecureTextField m_storagePassword;
  CGuiTextField m_storageUserNameLabel;
  CGuiTextField m_storagePasswordLabel;
  CGuiTextField m_status;

  // New storage, password of a storage.
  CGuiButton m_shouldEncryptStorage;
  CGuiSecureTextField m_encryptionPassword;
  CGuiSecureTextField m_verifyEncryptionPassword;
  CGuiButton m_encryptFileNames;
  CGuiTextField m_createNewStatus;
  CGuiSecureTextField m_checkEncryptionPassword;
  CGuiTextField m_checkStatus;
  CGuiProgressIndicator m_verifyProgress;

  // Sign-in page.
  CGuiTextField m_oauth2Error;
  CGuiImageView m_oauthImage;
  CGuiTextField m_oauthCaption;
  CGuiTextField m_oauthLabel1;
  CGuiTextField m_oauthLabel2;

  // Support panel.
  bool m_enableAskSupport = true;
  TString m_rememberProtocol;
  TString m_rememberError;
  CGuiView m_askSupport;
  bool m_askEnabled = false;

  ISetBackupFolderOwner* m_powner = nullptr;
  CDPBackupList* m_pbackupList = nullptr;

  // The rows of the found-storages page (the last search for storages) and the chosen one.
  std::vector<SStorageListItem> m_storages;
  int32_t m_selectedStorage = 0;
  // The remote-folder tree of the browse page while it lives (selectManually builds it; Back from the
  // browse page and closing the dialog end it).
  std::unique_ptr<CFPStorageListTree> m_pfpStorageListTree;
  // Who shows the remote-folder tree and gets its finished commands (the window controller; not owned,
  // may be null), and the application's hand-backs given to the tree's commands (may be null).
  IOwnerView* m_pfilesystemFeedback = nullptr;
  IAppHandBacks* m_pappHandBacks = nullptr;

  // The problems the last storage check found.
  array<SLocationProblem> m_problems;
  // Shows a message box (caption, text); messageboxes.h's showMessage unless a test records them.
  std::function<void(const TString&, const TString&)> m_showMessage;
  // Given to every set-up worker the dialog starts, called first on the worker's thread; tests hold a
  // run here to press Stop or close the window meanwhile. Empty in the program.
  std::function<void()> m_onWorkerRun;
  // The thread starter given to every set-up worker the dialog starts (CSetupThread::m_starter); null:
  // the worker's own. Tests give one that fails.
  SThreadHandle* (*m_workerStarter)(void* (*function)(void*), void* argument) = nullptr;

 private:
  void showCredentialsPage(bool keepValues);
  void showBrowsePage();
  void showSignInPage();
  // Takes the support panel out of the window, and its height out of the remembered size.
  void removeSupportPanel();
  void message(const TString& caption, const TString& text);
  // Pages 1, 11 and 12: the typed place checked, then registered, asked for its password or checked
  // for a new storage.
  void okLocationPage();
  // Page 8: the password of an existing storage.
  void okStoragePassword();
  // The location of the page's kind, a local path tidied as the job list keeps it.
  void pageLocation(TString& url, TString& user, TString& password) const;
  // Asks a worker, the wait shown on the page, whether the location holds a backup (and whether
  // this computer has it registered already). Answers the finished worker, owned by `worker`; null
  // when the wait was given up (stopped, or the window went), the abandoned worker freeing itself.
  CStorageExistThread* askStorageExists(const TString& url, const TString& user, const TString& password,
                                        std::unique_ptr<CSetupThread>& worker);
  // The dialog closes reporting the URL as registered already.
  void alreadyRegistered(const TString& url);
  // Adds the storage to the job lists (addExternalBackup) and closes the dialog, or reports.
  void registerStorage(const TString& url, const TString& user, const TString& password, bool thisComputer,
                       const TString& computerName, const TString& computerId);
  // Reads an existing backup's description with the encryption password, then registers it.
  void checkExistingBackup(const TString& url, const TString& user, const TString& password,
                           const TString& encryptionPassword);
  // Pages 5 and 7: the typed server address checked, then registered, asked for its password,
  // searched for storages or browsed.
  void okServerPage();
  // Page 6: the chosen row of the found storages.
  void okFoundStorage();
  // The failure of a search for storages, or of a region listing: support offered for `address`, the
  // text in m_enterCredentialError only.
  void reportCredentials(const TString& address, const TString& error);
  // Page 10: the new storage's name.
  void okNewName();
  // Page 9: the new storage's encryption.
  void okNewStorage();
  // The storage URLs of this computer's job list (none without a backup list).
  std::vector<TString> registeredUrls();
  // The failure of a page: the support panel offered and the text in the page's status field.
  void report(const TString& address, const TString& error);
  CGuiTextField* statusFieldOfPage();
  void recordUserAction(const TString& text);
};
