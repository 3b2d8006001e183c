// The application's commands: what the main menu, the "Show log" toolbar item, the help buttons and
// the menu-bar item's menu send to the application's delegate, the validation of those items, and the
// rules by which the application hides and shows itself. AppDelegate derives from this class, so its
// layouts and the items without a target reach these actions; they act on the delegate's settings,
// job lists and windows.
//
//   - installServer: installs the helper daemon (installHelperTool, which shows its own failure and
//     saves the settings on success), then every local job whose last run failed (level 2 or more)
//     with the access-denied flag is asked to back up again (schedule_backup, its stop request
//     raised) and the scheduled work runs. A failed installation reschedules all the same.
//   - removeServer: removes the helper's job (removeHelperJob): a failure shows "cannot remove server"
//     / "cannot remove helper tool, error: %s"; in every case m_localServerInstalled is cleared and the
//     settings saved.
//   - storageList / connectAnotherComputer: the storage list, modal; the set-up dialog for another
//     computer's storage, then the list with that storage selected when it had been added already.
//   - showPreferences: the layout "preferences" with the delegate as owner, run modally, then ordered
//     out.
//   - checkUpdate: a manual update check. stopAll: every job of every list stops. backupAll: every
//     job of this computer's list is scheduled for delete-and-backup; other computers' jobs are left.
//   - showHiddenFiles / showFinderFavorites: invert the setting (saved at the end), empty the tree's
//     name filter (and the search field), filter the browser's model anew and lay it out again; the
//     favourites also select the selected job afresh.
//   - help: the help page of the modal window (helpPage) under the maker's web site; support: its
//     "support.html"; license: "license.txt" of the resources with the desktop's opener.
//   - hideApp / showApp: hideWindow YES / NO.
//   - terminate: ("Quit Tessaly") ends the application through its ordinary termination
//     (ui::Application::terminate, which runs applicationWillTerminate once).
//   - about: the application's About panel (ui::AboutPanel) with its name and version.
// The installation itself (AppCommandsInstallation.cpp):
//   - updateApplication (the update check's hand-back): installs the verified image over the running
//     bundle (updateinstall.h); a failure shows "cannot update" with the installation's text and the
//     application keeps running; once installed, a new instance starts and this one terminates. A
//     program without a bundle (no "Contents/Info.plist" with an identifier) installs nothing.
//   - saveConfiguration: a save panel in the home folder for a "conf" file ("configuration.conf");
//     the archive written there (saveConfigurationArchive, configurationrestore.h); a failure shows
//     "cannot save configuration" / "cannot save configuration: %s"; a cancelled panel does nothing.
//   - restoreConfiguration: an open panel for a "conf" file, then 1.0 second later (default run-loop
//     mode) restoreConfigurationWithPath: asks "Do you want to restore configuration?" and on
//     "Restore" starts a new instance with "-restore-configuration <path>" and terminates.
//   - removeTessaly: asks "Do you want to uninstall Tessaly?" (with Option held, about the computer's
//     shared settings too) and on "Uninstall" starts a new instance with "-uninstall-all" (Option) or
//     "-uninstall" and terminates.
// New instances start through m_startServices (app/services/startservices.h).
// A job list that cannot be loaded ends the application ("cannot load backup list").
//
// Hiding (hideWindow YES): the main window leaves the screen, the menu-bar item is told, and from
// system 10.6 on the application has no Dock icon (m_btraymode). Showing brings both back, puts the
// window in front and makes it key. The close box of the main window hides instead of closing. An
// unhide the system starts (applicationDidUnhide while the delegate is not unhiding) ends, 0.01
// seconds later in the default run-loop mode, in the full shown state.
//
// Pages are opened only under the maker's "https://" web site (app/services/makersettings.h); without
// one nothing is opened.
//
// Threads: main thread only. Every action returns once the modal windows it opened have closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/Menu.h"
#include "app/ui/Object.h"
#include "app/ui/View.h"
#include "foundation/TString.h"

class AppDelegate;
class CAppSettings;
class IStartServices;
class IUiPort;
class Preferences;
class StorageList;
class Tray;
namespace ui {
class Window;
}

class AppCommands : public ui::Object, public ui::IUserInterfaceValidation {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Registers the classes the application's own layouts name besides the delegate (the placeholder
  // view, the preferences' controller). Main thread; more than once does no harm.
  static void registerClasses();
  ~AppCommands() override;

  // ---- actions (the sender is not used) ----
  void installServer(ui::Object* sender);
  void removeServer(ui::Object* sender);
  void storageList(ui::Object* sender);
  void connectAnotherComputer(ui::Object* sender);
  void showPreferences(ui::Object* sender);
  void checkUpdate(ui::Object* sender);
  void stopAll(ui::Object* sender);
  void backupAll(ui::Object* sender);
  void showHiddenFiles(ui::Object* sender);
  void showFinderFavorites(ui::Object* sender);
  void help(ui::Object* sender);
  void support(ui::Object* sender);
  void license(ui::Object* sender);
  void about(ui::Object* sender);
  void saveConfiguration(ui::Object* sender);
  void restoreConfiguration(ui::Object* sender);
  void removeTessaly(ui::Object* sender);
  void hideApp(ui::Object* sender) { (void)sender, hideWindow(true); }
  void showApp(ui::Object* sender) { (void)sender, hideWindow(false); }
  void terminate(ui::Object* sender);

  // ---- the installation ----
  void updateApplication(const TString& imagePath);
  void restoreConfigurationWithPath(const TString& archivePath);
  // Where new instances are started (null: defaultStartServices()); tests record them.
  IStartServices* m_startServices = nullptr;

  // ---- visibility ----
  void hideWindow(bool hide);
  // The main window's close box: hides the application; the window is never closed (false).
  bool mainWindowShouldClose();
  // What the system tells about hiding and unhiding (see the file's comment).
  void applicationDidHide();
  void applicationWillUnhide();
  void applicationDidUnhide();
  // The application is hidden (hideWindow YES, or the system hid it) and not shown again since.
  bool isHidden() const { return m_hidden; }
  // The application runs without a Dock icon.
  bool m_btraymode = false;
  // True only while hideWindow NO unhides the application.
  bool m_bUnhiding = false;

  // ---- validation ----
  // showLog: "Hide log" while the drawer is open or opening, else "Show log"; showHiddenFiles: and
  // showFinderFavorites: checked as their settings; every item enabled.
  bool validateMenuItem(ui::MenuItem& item) override;
  // A showLog: item becomes the delegate's m_showLog and is enabled; any other item asking here is not.
  bool validateToolbarItem(ui::ToolbarItem& item) override;

  // ---- tables ----
  // The help page for the application's modal window (null: none): "how-it-works.html" without one;
  // null for a modal window without a delegate or with a delegate it does not know; otherwise the
  // page of the job options' tab, of the storage list, of the restore window, or of the set-up
  // dialog's page mode.
  static const char* helpPage(ui::Window* modalWindow);
  // The window's frame before the log drawer of height `drawerHeight` opens below it on `screen`
  // (the visible frame): a window taller than the screen less the drawer is first made that tall,
  // then a window lower than the screen's bottom plus the drawer moves up to it. Without a screen
  // (an empty frame) the window's frame as it is.
  static ui::Rect frameForDrawer(const ui::Rect& window, const ui::Rect& screen, double drawerHeight);

  // The application's settings and port (the delegate's), for the windows these commands open.
  CAppSettings& appSettings();
  IUiPort& uiPort();
  // Validates the main menu's items that come here (their target is this object or none, and this
  // class has their action); the others are validated by their own targets.
  void validateOwnMenuItems();

  // The owner's layouts are connected: the layout's main menu (m_mainMenu) becomes the application's,
  // validated after every turn of the run loop.
  void awakeFromNib() override;

  // ---- outlets ----
  ui::Menu* m_mainMenu = nullptr;
  ui::Window* m_preferencesWindow = nullptr;
  Preferences* m_preferencesDelegate = nullptr;
  // The menu-bar item told about hiding and showing (not owned; null: none).
  Tray* m_tray = nullptr;
  // The storage list while it runs (kept for the modal run).
  std::shared_ptr<StorageList> m_storageListDelegate;

 private:
  AppDelegate& self();
  // Opens the page under the maker's web site; nothing without one.
  void openWebPage(const char* page);
  bool hasAction(const std::string& action) const;
  void runStorageList(const TString& selectAlreadyAdded);
  void refilterBrowser();
  void unhideAppDelayed();

  IStartServices& startServices();
  // Starts a new instance with the arguments, then terminates this one.
  void relaunchWith(const std::vector<std::string>& arguments);

  uint64_t m_unhideTimer = 0;
  uint64_t m_restoreTimer = 0;
  bool m_hidden = false;
};
