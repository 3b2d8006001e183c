/*
 * Carries out the commands of the application's menus and keeps the menu items, the tray and the
 * main window in step with them. Menu items reach the handlers by name through the class table,
 * and the handlers work on state that the AppDelegate part of the same object owns, reached
 * through self(). Commands that start backups only mark work on the jobs, each under its schedule
 * lock, and then let the backup list run it. The display options are changed in the settings first
 * and spread by refilterBrowser, which reads them back from there. Closing the window merely hides
 * it, and an unhide by the system leads back to the full show through a short timer.
 */
#include "app/shell/AppCommands.h"

#include <algorithm>

#include "app/services/helperinstall.h"
#include "app/services/makersettings.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/FileSystem.h"
#include "app/shell/IAppHandBacks.h"
#include "app/shell/NSGettingInformationView.h"
#include "app/shell/Options.h"
#include "app/shell/Preferences.h"
#include "app/shell/Restore.h"
#include "app/shell/SelectBackupFolderHolder.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/StorageList.h"
#include "app/shell/Tray.h"
#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "app/ui/messageboxes.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "foundation/pathutil.h"
#include "foundation/systeminfo.h"
#include "foundation/tracelog.h"
#include "platform/paths.h"

namespace {

// How long a system's unhide waits before the application shows itself in full.
constexpr double kUnhideDelaySeconds = 0.01;
// Where the application's resources lie ("license.txt" among them).
constexpr const char* kResourceFolder = "/usr/share/tessaly";

// The set-up dialog's page modes and their help pages.
const char* setupHelpPage(int32_t mode) {
  // Modes without a page of their own, 2 and 3 among them, get the general page, so the answer is
  // never null.
  switch (mode) {
    case 1: return "set-up-an-smb-or-afp-server-as-backup-storage.html";
    case 8:
    case 9: return "backup-encryption.html";
    case 4: return "backup-storage-setup-guide.html";
    case 5:
    case 6:
    case 7:
    case 10: return "set-up-an-ftp-sftp-webdav-or-openstack-swift-server-for-backup-storage.html";
    case 11: return "set-up-a-local-folder-as-backup-storage.html";
    case 12: return "set-up-an-external-drive-for-backup-storage.html";
    case 13: return "path-limitation.html";
    case 14: return "set-up-google-drive-storage.html";
    default: return "how-it-works.html";
  }
}

const char* optionsHelpPage(int32_t tab) {
  // Tabs 0 to 2 have their own pages; 3 and every other number share the page on parallel work.
  switch (tab) {
    case 0: return "backup-redundancy.html";
    case 1: return "how-it-works.html";
    case 2: return "delete-old-backups.html";
    default: return "back-up-and-restore-in-parallel.html";
  }
}

}  // namespace

const ui::ClassInfo& AppCommands::staticClassInfo() {
  // Built once, on the first call. The strings are what window files and menu items refer to, so a
  // name changed here must change there too; hasAction looks actions up by the same names.
  static const ui::ClassInfo info =
      ui::ClassBuilder<AppCommands>("AppCommands", &ui::Object::staticClassInfo(), false)
          .outlet("m_mainMenu", &AppCommands::m_mainMenu)
          .outlet("m_preferencesWindow", &AppCommands::m_preferencesWindow)
          .outlet("m_preferencesDelegate", &AppCommands::m_preferencesDelegate)
          .action("installServer:", &AppCommands::installServer)
          .action("removeServer:", &AppCommands::removeServer)
          .action("storageList:", &AppCommands::storageList)
          .action("connectAnotherComputer:", &AppCommands::connectAnotherComputer)
          .action("showPreferences:", &AppCommands::showPreferences)
          .action("checkUpdate:", &AppCommands::checkUpdate)
          .action("stopAll:", &AppCommands::stopAll)
          .action("backupAll:", &AppCommands::backupAll)
          .action("showHiddenFiles:", &AppCommands::showHiddenFiles)
          .action("showFinderFavorites:", &AppCommands::showFinderFavorites)
          .action("help:", &AppCommands::help)
          .action("support:", &AppCommands::support)
          .action("license:", &AppCommands::license)
          .action("hideApp:", &AppCommands::hideApp)
          .action("terminate:", &AppCommands::terminate)
          .action("showApp:", &AppCommands::showApp)
          .action("about:", &AppCommands::about)
          .action("saveConfiguration:", &AppCommands::saveConfiguration)
          .action("restoreConfiguration:", &AppCommands::restoreConfiguration)
          .action("removeTessaly:", &AppCommands::removeTessaly)
          .build();
  return info;
}

// Has to run before a window file naming these classes is loaded. showPreferences calls it at each
// opening, so registering a class again must stay harmless.
void AppCommands::registerClasses() {
  ui::registerClass(NSGettingInformationView::staticClassInfo());
  ui::registerClass(Preferences::staticClassInfo());
}

AppCommands::~AppCommands() {
  ui::Application* app = ui::Application::shared();
  if (!app) return;
  // The unhide timer's callback holds a bare pointer to this object, so a pending timer must not
  // outlive it. Without an application there is no run loop left to ask.
  if (m_unhideTimer) app->runLoop().invalidateTimer(m_unhideTimer);
  if (m_restoreTimer) app->runLoop().invalidateTimer(m_restoreTimer);
  // The menu's items name this object as their target.
  if (m_mainMenu && app->mainMenu() == m_mainMenu) app->setMainMenu(nullptr);
}

// An unchecked downcast: the object must be the base part of an AppDelegate. The destructor above
// must not use it, since the derived part is already gone by then.
AppDelegate& AppCommands::self() { return static_cast<AppDelegate&>(*this); }

CAppSettings& AppCommands::appSettings() { return self().m_appSettings; }

IUiPort& AppCommands::uiPort() { return self().port(); }

void AppCommands::awakeFromNib() {
  ui::Application* app = ui::Application::shared();
  // A menu that is already installed is left alone, so a repeated call does nothing.
  // shared_from_this needs the menu to be owned by a shared pointer.
  if (!app || !m_mainMenu || app->mainMenu() == m_mainMenu) return;
  app->setMainMenu(std::static_pointer_cast<ui::Menu>(m_mainMenu->shared_from_this()));
  validateOwnMenuItems();
}

void AppCommands::validateOwnMenuItems() {
  if (!m_mainMenu) return;
  // A std::function, because the lambda calls itself for submenus. Each submenu is walked before
  // its own item is tested, so an item that merely opens a submenu is skipped without losing its
  // children.
  std::function<void(ui::Menu&)> walk = [&](ui::Menu& menu) {
    for (auto& item : menu.m_items) {
      if (item->m_submenu) walk(*item->m_submenu);
      ui::Object* target = item->m_target;
      // An item without a target counts as this object's when the class table knows its action;
      // items aimed at another object are left to that object.
      if (item->m_separator || (target && target != this) || !hasAction(item->m_action)) continue;
      const bool enabled = validateMenuItem(*item);
      // changed() is called only for a real difference, which spares needless redraws.
      if (enabled != item->m_enabled) {
        item->m_enabled = enabled;
        item->changed();
      }
    }
  };
  walk(*m_mainMenu);
}

bool AppCommands::hasAction(const std::string& action) const {
  return !action.empty() && classInfo().findAction(action) != nullptr;
}

// ---- the helper daemon ---------------------------------------------------------------------------

void AppCommands::installServer(ui::Object*) {
  CDPBackupList& list = *self().backupList();
  list.m_submitReport.addUserAction("installserver manual");
  // Its failure is shown by the installation itself; the jobs are asked again all the same.
  installHelperTool(appSettings(), &uiPort());
  CBackupList* local = list.localList();  // "cannot load backup list", which ends the application
  if (!local) return;
  for (CBackupOutward& job : local->m_jobs) {
    CTyLockGuard guard(job.m_schedule.m_lock);
    const EErrorCode& last = job.m_lastStatus;
    // Only a job whose last status is at level 2 or above and was an access denial is tried again,
    // since that is what the helper may have cured. A level 3 status without the denial flag is
    // left as it is.
    if (last.m_level < 2 || !last.m_bAccessDenied) continue;
    job.m_scheduledWork = schedule_backup;
    job.m_runFeedback.m_stopRequest = true;
  }
  // Runs after the loop, when the last schedule lock has been released; each guard lives for one
  // job only.
  list.runScheduledWork();
}

void AppCommands::removeServer(ui::Object*) {
  self().backupList()->m_submitReport.addUserAction("removeserver manual");
  EErrorCode status;
  removeHelperJob(status);
  if (status.m_level >= 2)
    uiPort().showMessage(TString("cannot remove server"),
                         TString("cannot remove helper tool, error: %s", status.m_message.c_str()));
  appSettings().m_localServerInstalled = false;
  appSettings().saveSettings(&uiPort());
}

// ---- storages ------------------------------------------------------------------------------------

void AppCommands::runStorageList(const TString& selectAlreadyAdded) {
  CDPBackupList* controller = self().backupList();
  controller->m_submitReport.addUserAction("storage list");
  CBackupList* local = controller->localList();
  if (!local) return;
  std::shared_ptr<StorageList> list = StorageList::load(controller);
  if (!list) return;
  // The local pointer keeps the list alive until the modal run has returned, even if the member is
  // changed meanwhile.
  m_storageListDelegate = list;
  list->setBackupList(local, selectAlreadyAdded);
  list->runModal();
  m_storageListDelegate.reset();
}

void AppCommands::storageList(ui::Object*) { runStorageList(TString()); }

void AppCommands::connectAnotherComputer(ui::Object*) {
  auto holder = std::make_shared<SelectBackupFolderHolder>();
  if (!holder->loadWindow()) return;
  holder->setSelectMode(false, true);
  holder->showWindow(nullptr);
  // The URL is copied out before the holder is released, and the holder goes before the storage
  // list starts its own modal run.
  const TString added = holder->alreadyAddedUrl();
  holder.reset();
  if (!added.isEmpty()) runStorageList(added);
}

// ---- preferences, update, jobs -------------------------------------------------------------------

void AppCommands::showPreferences(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  registerClasses();
  EErrorCode status;
  // Loading with this object as owner fills the two preference outlets. The window is tested as
  // well, because a load can succeed without connecting it.
  if (!app || !loadNibNamed("preferences", this, nullptr, status) || !m_preferencesWindow) {
    logMessage(kTraceFailure, "cannot load the preferences: %s", status.m_message.c_str());
    return;
  }
  // The window and its controller stay alive for the modal run, whatever loads meanwhile.
  std::shared_ptr<ui::Object> keepWindow = m_preferencesWindow->shared_from_this();
  std::shared_ptr<ui::Object> keep = m_preferencesDelegate ? m_preferencesDelegate->shared_from_this() : nullptr;
  ui::Window& window = *m_preferencesWindow;
  app->runModalForWindow(window);
  window.orderOut();
}

void AppCommands::checkUpdate(ui::Object*) {
  // Without a starter set, the command does nothing.
  if (self().m_startUpdateCheck) self().m_startUpdateCheck(true);
}

void AppCommands::stopAll(ui::Object*) { self().applicationFeedback().stopAll(); }

void AppCommands::backupAll(ui::Object*) {
  CDPBackupList& list = *self().backupList();
  CBackupList* local = list.localList();
  if (!local) return;
  // Marks every job whatever its last result, unlike installServer, which picks out the denied
  // ones. Work is started only after all jobs are marked.
  for (CBackupOutward& job : local->m_jobs) {
    CTyLockGuard guard(job.m_schedule.m_lock);
    job.m_scheduledWork = schedule_deleteandbackup;
  }
  list.runScheduledWork();
}

// ---- the browser's display options ---------------------------------------------------------------

void AppCommands::refilterBrowser() {
  CDPBackupList& list = *self().backupList();
  const CAppSettings& settings = appSettings();
  // The name filter is emptied; the tree keeps the options for when it is bound again.
  list.m_nameFilter = TString();
  list.m_fileTree.m_filter = TString();
  list.m_fileTree.m_showHidden = settings.m_showHiddenFiles;
  list.m_fileTree.m_showFavorites = settings.m_showFinderFavorites;
  // The browser may be absent; the options kept in the list's tree above then carry the change
  // alone.
  if (FileSystem* browser = self().m_fileBrowser) {
    // The field shows the filter that applies: none.
    if (browser->m_searchField) browser->m_searchField->setStringValue(std::string());
    browser->m_model.setFilter(TString(), settings.m_showHiddenFiles, settings.m_showFinderFavorites);
    browser->updateLayout();
  }
  // The check marks are worked out from the settings, so callers have to flip the setting before
  // they call this function.
  validateOwnMenuItems();
}

void AppCommands::showHiddenFiles(ui::Object*) {
  appSettings().m_showHiddenFiles = !appSettings().m_showHiddenFiles;
  refilterBrowser();
}

void AppCommands::showFinderFavorites(ui::Object*) {
  appSettings().m_showFinderFavorites = !appSettings().m_showFinderFavorites;
  refilterBrowser();
  self().backupList()->selectBackup(-2, -2);
}

// ---- pages ---------------------------------------------------------------------------------------

const char* AppCommands::helpPage(ui::Window* modalWindow) {
  // No modal window gives the general page, a known dialog its own page, and an unknown one null,
  // on which help opens nothing.
  if (!modalWindow) return "how-it-works.html";
  ui::Object* delegate = modalWindow->delegate();
  if (!delegate) return nullptr;
  // The options are a storage list too: asked first.
  if (auto* options = dynamic_cast<Options*>(delegate)) return optionsHelpPage(options->currentTab());
  if (dynamic_cast<StorageList*>(delegate)) return "backup-storages-list.html";
  if (dynamic_cast<Restore*>(delegate)) return "restore-files-and-folders-from-a-backup.html";
  if (auto* setup = dynamic_cast<SetBackupFolderDelegate*>(delegate)) return setupHelpPage(setup->m_delegate.currentMode());
  return nullptr;
}

void AppCommands::openWebPage(const char* page) {
  SMakerSettings maker;
  readMakerSettings(maker);
  if (maker.webSite.empty()) {
    logMessage(kTraceNote, "no web site to open %s on", page);
    return;
  }
  EErrorCode status;
  // Site and page are joined with one slash, so a site setting that ends in a slash would give
  // two. A failure to open is only logged.
  openUrl(TString("%s/%s", maker.webSite.c_str(), page), status);
  if (status.isFailure()) logMessage(kTraceFailure, "%s", status.m_message.c_str());
}

void AppCommands::help(ui::Object*) {
  ui::Application* app = ui::Application::shared();
  if (const char* page = helpPage(app ? app->modalWindow() : nullptr)) openWebPage(page);
}

void AppCommands::support(ui::Object*) { openWebPage("support.html"); }

void AppCommands::license(ui::Object*) {
  const TString path = appendPath(TString(platform::resolveFixedPath(kResourceFolder).c_str()), TString("license.txt"));
  self().openPath(path);
}

// ---- hiding and showing --------------------------------------------------------------------------

void AppCommands::hideWindow(bool hide) {
  ui::Window* window = self().m_mainWindow;
  if (hide) {
    if (window) window->setIsVisible(false);
    m_hidden = true;
  } else {
    m_bUnhiding = true;
    m_hidden = false;
    m_bUnhiding = false;
  }
  if (m_tray) m_tray->updateHideStatus(hide);
  // The minor number counts only with major 10: 10.5 leaves m_btraymode untouched, while 10.6 and
  // 11.0 set it to the new hide state.
  int32_t major = 0, minor = 0;
  ui::systemVersion(major, minor);
  // From 10.6 on the application has no Dock icon while hidden: the menu-bar item is the way back.
  if (major > 10 || (major == 10 && minor >= 6)) m_btraymode = hide;
  // Showing ends with the window brought to the front, after the flags and the tray have their new
  // state; hiding must stop here or the window would come straight back.
  if (hide) return;
  if (window) window->makeKeyAndOrderFront();
}

bool AppCommands::mainWindowShouldClose() {
  hideWindow(true);
  // Answering false refuses the close, so the window still exists when hideWindow(false) wants to
  // show it again.
  return false;
}

void AppCommands::applicationDidHide() {
  // The system has done the hiding, so only the flag and the tray follow; the window's visibility
  // and m_btraymode stay untouched.
  m_hidden = true;
  if (m_tray) m_tray->updateHideStatus(true);
}

void AppCommands::applicationWillUnhide() {
  // A system that unhides an application without a Dock icon is answered by the full show that
  // applicationDidUnhide schedules; nothing else is activated here.
}

void AppCommands::applicationDidUnhide() {
  m_hidden = false;
  if (m_bUnhiding) {
    if (m_tray) m_tray->updateHideStatus(false);
    return;
  }
  ui::Application* app = ui::Application::shared();
  // A non-zero handle means a show is already pending, so a second notification within the delay
  // adds no other.
  if (!app || m_unhideTimer) return;
  m_unhideTimer = app->runLoop().addTimer(kUnhideDelaySeconds, false, ui::kDefaultRunLoopMode, [this] {
    // Cleared before the show, so that a later unhide can schedule again and the destructor does
    // not cancel a timer that has already fired.
    m_unhideTimer = 0;
    unhideAppDelayed();
  });
}

void AppCommands::unhideAppDelayed() { hideWindow(false); }

// ---- validation ----------------------------------------------------------------------------------

bool AppCommands::validateMenuItem(ui::MenuItem& item) {
  const std::string& action = item.m_action;
  // The new title and state are built in copies and written back only when one differs, so a check
  // without a change causes no redraw. Actions not named below keep both as they are.
  std::string title = item.m_title;
  int32_t state = item.m_state;
  if (action == "showLog:") {
    ui::Drawer* drawer = self().m_logWindowDrawer;
    title = drawer && drawer->isOpenOrOpening() ? "Hide log" : "Show log";
  } else if (action == "showHiddenFiles:") {
    state = appSettings().m_showHiddenFiles ? 1 : 0;
  } else if (action == "showFinderFavorites:") {
    state = appSettings().m_showFinderFavorites ? 1 : 0;
  }
  if (title != item.m_title || state != item.m_state) {
    item.m_title = title;
    item.m_state = state;
    item.changed();
  }
  // No command is ever disabled here, so validateOwnMenuItems enables every item it asks about.
  return true;
}

bool AppCommands::validateToolbarItem(ui::ToolbarItem& item) {
  if (item.m_action != "showLog:") return false;
  // Besides validating, this keeps a pointer to the log button, not a copy, for the delegate.
  self().m_showLog = &item;
  return true;
}

// ---- the log drawer's room -----------------------------------------------------------------------

ui::Rect AppCommands::frameForDrawer(const ui::Rect& window, const ui::Rect& screen, double drawerHeight) {
  ui::Rect frame = window;
  // Without a screen there is nothing to make room on.
  if (screen.width <= 0 || screen.height <= 0) return frame;
  // The height is cut before the frame is raised, so raising it cannot push its top off the
  // screen. On a screen at y 0 with height 900 and a drawer of 200, a window at y 100 with height
  // 800 becomes 700 high and moves to y 200, its top exactly at 900. Left edge and width stay.
  if (frame.height + drawerHeight > screen.height) frame.height = screen.height - drawerHeight;
  if (screen.y + drawerHeight > frame.y) frame.y = screen.y + drawerHeight;
  return frame;
}
