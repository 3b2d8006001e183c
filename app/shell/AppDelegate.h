// The application delegate of the windowed application: it starts the application (settings, job
// lists, main window, timers), receives every hand-back of the engine's feedbacks on the main thread
// (IAppHandBacks), and ends the application in order. It loads the layout "main" (the main window
// with its toolbar and the log drawer below it) as its owner and is the window's and the drawer's
// delegate.
//
// How the main window's panes are owned. The layout gives the window two panes and the drawer:
//   - "backupListPane" (left, m_backupListPane): the backup list's views (outline and activity view)
//     go into this view's "subviews" in main.json; their controller is a top-level object of main.json
//     with its own outlets, made and owned by the layout like every object of it.
//   - "fileBrowserPane" (right, m_mainView): the file browser's views (search field, path line, ...)
//     go into its "subviews"; the file tree itself goes into "outlineHolder" (m_outlineHolderView),
//     whose place the two hidden placeholders "gettingInformation" and "notAvailable" share. Its
//     controller is a top-level object of main.json as well.
//   - the drawer "logDrawer" (m_logWindowDrawer) holds the scroll view "logScroll" (m_logScrollView),
//     into which the log's text view goes.
// The delegate owns none of those views: the loaded layout does (kept for this owner by loadNibNamed
// until releaseNibsOfOwner). A controller class that main.json names is registered before the layout
// loads (registerMainWindowClasses in AppDelegate.cpp lists them). The delegate only reads its outlets,
// toggles the drawer ("Show log") and switches the placeholders (setRightPartMode). The commands of
// the main menu (main.json's "mainMenu", the application's once loaded), of the help buttons and of
// the menu-bar item are its base's, AppCommands.
//
// How the panes are joined to the engine. Once the layout has loaded, the backup-list controller
// (CDPBackupList, owned here) is given to the backup list (BackupList::setBackupList), whose window it
// then is (m_pWindow); the file browser is attached to the controller and to m_guiCommand (so the
// engine's feedbacks hand their log and progress refreshes to it) and becomes the list's
// m_pFileBrowser, which receives every window call of the controller after the list. The list is told
// after each of the browser's progress refreshes and switches the right part through
// setRightPartMode. The program and the tests start through the same steps, so they see one window.
//
// Start (applicationWillFinishLaunching): the bundle a self-update moved aside ("Tessaly.old.app"
// beside this one) is deleted, never through a link; older instances of this account are asked to
// quit (one that ignores 16 requests a second apart is ended: SIGTERM, then SIGKILL; other
// accounts' instances are never seen); the settings are loaded (a file that cannot be read: "cannot load settings", then the
// application ends), throttles and bandwidth limits applied; the job lists loaded ("cannot load backup
// list", then the end); the row m_indexSelected selected; the drawer's height (0 keeps the layout's),
// its open state and the window's frame (four -1 keep the layout's) restored, unless the application
// was started hidden as a login item (no window, no drawer). Then the scheduler's pass runs at once
// and every 5 seconds, and the automatic update check 5 seconds after the start and every 6 hours
// after, both as run-loop timers of the default mode (so no pass starts under a modal sheet).
//
// End. applicationWillTerminate (Application::terminate calls it, on the main thread, possibly inside a
// modal run) stops the timers, writes the window's frame, the drawer's state and height and the
// selected row into local.settings, saves the job lists and tells every job to stop. The hand-backs
// find the application terminating from then on and do nothing. finishTermination, called by the
// program once the main run has returned (outside every modal run), serves the main thread until
// every run has ended, stops the GUI worker, stops and joins the report store's threads before any
// job list goes, joins the update check and every run's thread, and frees the job lists.
//
// Passwords reach the keychain only through storeKeychainPassword (the application feedback); the
// password sheet's field is secure, so its text never reaches the page, and no password is logged.
//
// Threads: main thread only, except that the port's update steps (IUiPort) may be called from the
// update check's thread; they carry themselves to the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/shell/AppCommands.h"
#include "app/shell/CGuiCommand.h"
#include "app/shell/CTrayFeedback.h"
#include "app/shell/CUserApplicationFeedback.h"
#include "app/shell/CUserFeedback.h"
#include "app/shell/IAppHandBacks.h"
#include "app/shell/ShowProgressDelegate.h"
#include "app/ui/Application.h"
#include "app/ui/Drawer.h"
#include "app/ui/Menu.h"
#include "app/ui/Object.h"
#include "app/ui/Window.h"
#include "filesystem/CAppSettings.h"
#include "foundation/threads.h"

class BackupList;
class CDPBackupList;
class CGuiWorker;
class FileSystem;
class RequestPassword;
class AskAccess;
class Tray;
namespace platform {
class CInstanceBus;
}

// Seconds between two scheduler passes, before the first automatic update check, and between two.
constexpr double kSchedulePeriodSeconds = 5.0;
constexpr double kFirstUpdateCheckSeconds = 5.0;
constexpr double kUpdateCheckPeriodSeconds = 21600.0;
// How many requests to quit an older instance gets before it is ended.
constexpr int32_t kQuitRequests = 16;

// The application's port: the job layer's boxes as the interface's message boxes (AlertUiPort), the
// progress sheet of the layout "progress" (ProgressSheetPort), and the update check's five steps
// carried to the main thread (the ones that return "once shown" wait for it). Nothing new reaches the
// windows once the application terminates; a sheet that stands is still taken away.
class CAppUiPort : public ProgressSheetPort {
 public:
  explicit CAppUiPort(class AppDelegate& delegate) : m_delegate(delegate) {}
  // Shows the main window (also after a hidden start). Waits.
  void showApplication() override;
  // The progress sheet (ProgressSheetPort) with the text; nothing once the application terminates.
  // Waits until it is shown.
  void showProgress(const TString& text) override;
  // A message box with the caption and text; returns at once.
  void showNotice(const TString& caption, const TString& text) override;
  // Hands the verified image to the delegate's self-update (AppDelegate::m_updateApplication); at once.
  void updateApplication(const TString& path) override;

 private:
  class AppDelegate& m_delegate;
};

class AppDelegate : public AppCommands,
                    public ui::IWindowDelegate,
                    public ui::IApplicationDelegate,
                    public IAppHandBacks {
 public:
  AppDelegate();
  ~AppDelegate() override;
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // ---- start and end ----
  // The start-up steps (see the file's comment). Needs the application (ui::Application::shared) to be
  // under way; loads "main" when it was not loaded yet. `bus` (not owned, may be null or not joined)
  // is the account's instance bus.
  void applicationWillFinishLaunching(platform::CInstanceBus* bus);
  // The first half of the end (see the file's comment). Once.
  void applicationWillTerminate() override;
  // The second half, after the main run has returned. Once; nothing before applicationWillTerminate.
  void finishTermination();
  // Another instance's notice "shutDownRequest" with its object: a request that carries this process's
  // own id is ignored; otherwise every modal run ends and the application terminates.
  void shutDownRequest(const std::string& object);

  // ---- timers ----
  // One scheduler pass over this computer's jobs; the dispatcher starts what the pass marked.
  void schedule();
  // The automatic update check (m_checkAutoUpdate clear: nothing).
  void checkSignificantTimer();

  // ---- the right part of the main window ----
  // Mode 0 shows the file tree, 1 the "Getting information..." placeholder, 2 the "Not available"
  // one (the right part shown in each), 3 hides the whole right part; any other mode changes nothing.
  void setRightPartMode(int32_t mode);

  // ---- actions ----
  // Toggles the log drawer: open or opening → closed and the item reads "Show log"; otherwise the
  // item reads "Hide log", the window makes room for the drawer on the screen
  // (AppCommands::frameForDrawer) and the drawer opens on the window's bottom edge.
  void showLog(ui::Object* sender);

  // ---- IAppHandBacks ----
  void runNext() override;
  // The running job's state and name (state 0 and "" without one) go to the menu-bar item
  // (m_trayState, m_trayName, m_onTrayInterface, and the corner item the start put up); the tray
  // feedback may post again.
  void updateTrayInterface(const TString& text) override;
  void updateTrayProgress() override;
  // The password sheet "requestPassword" on the main window, run modally until answered.
  void requestPassword(PasswordRequest& request) override;
  // The consent sheet "askaccess" on the main window (alone when that window is not on screen), run
  // modally until it ends; the answer goes through the carrier's pointers.
  void askAccess(AskAccessParam& param) override;
  void updateRunningBackup(UpdateRunningBackupParam& param) override;

  // ---- IWindowDelegate ----
  void windowWillClose(ui::Window& window) override;
  // The close box hides the application (AppCommands::hideWindow); the window stays.
  bool windowShouldClose(ui::Window& window) override { return &window != m_mainWindow || mainWindowShouldClose(); }

  IUiPort& port() { return m_port; }
  CDPBackupList* backupList() { return m_pBackupList.get(); }
  CUserApplicationFeedback& applicationFeedback() { return *m_applicationFeedback; }

  // ---- outlets of the layout "main" ----
  ui::Window* m_mainWindow = nullptr;
  ui::View* m_backupListPane = nullptr;
  ui::View* m_mainView = nullptr;
  ui::View* m_outlineHolderView = nullptr;
  ui::View* m_gettingInformation = nullptr;
  ui::View* m_notAvailable = nullptr;
  ui::Drawer* m_logWindowDrawer = nullptr;
  ui::View* m_logScrollView = nullptr;
  ui::ToolbarItem* m_showLog = nullptr;
  // The panes' controllers, top-level objects of the layout (not owned).
  BackupList* m_backupListController = nullptr;
  FileSystem* m_fileBrowser = nullptr;
  // ---- outlets of the layout "requestPassword" (the sheet and its controller) ----
  ui::Window* m_requestPassword = nullptr;
  RequestPassword* m_requestPasswordDelegate = nullptr;
  // ---- outlets of the layout "askaccess" (the consent sheet and its controller) ----
  ui::Window* m_askAccessWindow = nullptr;
  AskAccess* m_askAccessDelegate = nullptr;

  // ---- state ----
  CAppSettings m_appSettings;
  CGuiCommand m_guiCommand;
  CUserFeedback m_userFeedback{&m_guiCommand};
  CTrayFeedback m_trayFeedback{&m_guiCommand};
  // Set by the program before the start: the process was started as a login item.
  bool m_launchedAsLoginItem = false;
  // The start left the window hidden (hidden start as a login item).
  bool m_startedHidden = false;
  // The scheduler passes run so far.
  int32_t m_schedulePasses = 0;
  // What the menu-bar item was last told (state, job name; progress and remaining time).
  int32_t m_trayState = 0;
  TString m_trayName;
  TString m_trayProgress;
  TString m_trayTime;
  // Told every menu-bar update (null: nobody): the menu-bar item's code hooks in here.
  std::function<void(const TString& name, int32_t state)> m_onTrayInterface;
  // Starts an update check (the default: startUpdateCheck with the settings and this port). Tests set it.
  std::function<void(bool manual)> m_startUpdateCheck;
  // Installs a verified update image (the default: AppCommands::updateApplication; null: the image
  // is left where it is and traced).
  std::function<void(const TString& path)> m_updateApplication;
  // Asks an older instance, ends one: replaced by tests (defaults: kill with SIGTERM, SIGKILL).
  std::function<void()> m_waitBetweenQuitRequests;

 private:
  friend class CAppUiPort;
  void loadMainWindow();
  void connectPanes();
  void askOlderInstancesToQuit();
  void stopTimers();

  CAppUiPort m_port{*this};
  std::unique_ptr<CDPBackupList> m_pBackupList;
  std::unique_ptr<CUserApplicationFeedback> m_applicationFeedback;
  std::unique_ptr<CGuiWorker> m_worker;
  // The menu-bar item the start puts up (Tray), taken down at the end.
  std::unique_ptr<Tray> m_menuBarItem;
  platform::CInstanceBus* m_pBus = nullptr;
  SThreadHandle* m_cleanupThread = nullptr;
  uint64_t m_scheduleTimer = 0;
  uint64_t m_firstUpdateTimer = 0;
  uint64_t m_updateTimer = 0;
  bool m_mainLoaded = false;
  bool m_settingsLoaded = false;
  bool m_listsLoaded = false;
  bool m_started = false;
  bool m_terminating = false;
  bool m_finished = false;
};

// Registers the classes the layouts "main" and "requestPassword" name (the delegate's, the password
// sheet's and the panes' controllers). Main thread, before the layout loads; more than once does no
// harm.
void registerMainWindowClasses();
