// The application's commands on a started delegate (test application, fake clock, scripted user):
// the log drawer makes room on the screen, the helper's installation and removal act on the job list
// and the settings whatever the daemon answers, "Back up all" leaves other computers' jobs alone,
// help opens the page of the modal window under the maker's https site, the close box hides, and the
// menu and toolbar items are validated.
#include "app/shell/AppCommands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/services/configurationrestore.h"
#include "app/services/helperinstall.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/BackupList.h"
#include "app/shell/NSGettingInformationView.h"
#include "app/shell/Options.h"
#include "app/shell/RequestPassword.h"
#include "app/shell/Restore.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/StorageList.h"
#include "app/ui/AboutPanel.h"
#include "app/ui/Layout.h"
#include "catalogue/catalogue.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "engine/kit/engineversion.h"
#include "engine/records/CComputer.h"
#include "filesystem/CLocalFileSystem.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "storage/servers/zip/CZipFileSystem.h"
#include "tests/app/services/RecordingStartServices.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/FakeTool.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"
#include "tests/support/UpdateSigningKey.h"

namespace {

// Stands in for the system's authorization in the helper tests: it leaves the pointer empty, gives
// a reason and returns the denied code, so installing and removing take their failure path with no
// dialog of the system.
int refusingCreator(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason) {
  authorization.reset();
  reason = "refused";
  return platform::kAuthorizationDenied;
}

// A test calls start() or startRecording() at most once, after adding the jobs and files the
// launch has to find. Clicks and actions then go through m_ui, and runUntilIdle() lets the work
// they queued finish before anything is compared.
class AppCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { fillMessageCatalogue(); }
  // The creator and the system version are settings of the process, so both are put back whatever
  // the test did. The delegate is ended and released here, while the job list and services it
  // points at still exist. A test that never called start() has no delegate to end.
  void TearDown() override {
    setAuthorizationCreator(nullptr);
    if (m_delegate) {
      m_ui.m_app.terminate(nullptr);
      m_delegate->finishTermination();
      m_delegate.reset();
    }
    ui::setSystemVersion(10, 12);
  }

  // The delegate over the test's own job list, started as the program starts it.
  AppDelegate& start() {
    // This location lies in the folder that userFolder() names, written with "~". It is set before
    // the launch, together with the file system, so that the list is complete when the delegate
    // first uses it.
    m_local.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_local.m_fileSystem = CLocalFileSystem::instance();
    m_delegate = std::make_shared<AppDelegate>();
    // The delegate gets a pointer and not a copy: jobs added to m_local before the start are the
    // ones its commands act on, and a test reads the results straight from m_local. The list must
    // therefore outlive the delegate.
    m_delegate->backupList()->m_pLocalList = &m_local;
    // The check is replaced before launching, so a check asked for during the launch would be
    // recorded as well. Each call leaves its flag in m_checks and nothing else happens.
    m_delegate->m_startUpdateCheck = [this](bool manual) { m_checks.push_back(manual); };
    m_delegate->applicationWillFinishLaunching(nullptr);
    m_ui.m_app.runUntilIdle();
    return *m_delegate;
  }
  // A job the scheduler leaves alone, so only the commands give it work.
  static CBackupOutward& addJob(CBackupList& list, const char* name) {
    // The job lives in the list's own node. Callers keep the reference while they add further
    // jobs, so this relies on the list not moving its elements when it grows.
    CBackupOutward& job = list.m_jobs.addTail()->m_element;
    job.m_name = TString(name);
    job.m_schedule.m_schedulePeriod = -1;
    job.m_schedule.m_verifyPeriod = -1;
    return job;
  }
  // Writes the maker's settings below the redirected root, and a second call replaces the first
  // text. The mode is set explicitly, so it does not depend on the umask of the test run. A failed
  // ASSERT leaves this helper only; the calling test goes on.
  void writeMaker(const std::string& text) {
    const std::string folder = m_system.root() + "/etc/tessaly";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(testsupport::writeFileBytes(folder + "/maker.conf", text));
    ASSERT_EQ(0, chmod((folder + "/maker.conf").c_str(), 0644));
  }
  // Loads the settings afresh into an object of its own, so a test sees what was really saved and
  // not what the delegate holds in m_appSettings. A failed load is reported, but the object is
  // still returned.
  CAppSettings stored() {
    CAppSettings settings;
    EErrorCode status;
    settings.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return settings;
  }
  // Finds an item by its action, first match wins, in the menu bar and one level of submenus;
  // anything nested deeper is not found. The result is null without a main menu or a match, and
  // the item stays owned by its menu.
  ui::MenuItem* menuItem(const std::string& action) {
    ui::Menu* menu = m_ui.m_app.mainMenu();
    if (!menu) return nullptr;
    for (auto& item : menu->m_items) {
      if (item->m_action == action) return item.get();
      if (item->m_submenu)
        for (auto& inner : item->m_submenu->m_items)
          if (inner->m_action == action) return inner.get();
    }
    return nullptr;
  }

  // The delegate's new instances are recorded, not started.
  AppDelegate& startRecording() {
    // The recording services are put in after the launch, so m_services.calls holds only what the
    // test's own commands ask for, such as "launch -uninstall".
    AppDelegate& delegate = start();
    delegate.m_startServices = &m_services;
    return delegate;
  }
  std::string userFolder() const { return m_system.home() + "/Library/Application Support/tessaly"; }
  std::string sharedFolder() const { return m_system.root() + "/Users/Shared/tessaly"; }

  // Members are destroyed from the last to the first, so the redirected system, declared first,
  // goes last: the folders and settings of the test stay redirected while the others are taken
  // down.
  testsupport::CRedirectedSystem m_system;
  testsupport::CRecordingStartServices m_services;
  uitest::SUiFixture m_ui;
  // Declared before m_delegate, which points into it, so that the list is destroyed after the
  // delegate.
  CBackupList m_local;
  std::shared_ptr<AppDelegate> m_delegate;
  // One entry for each update check asked for, true when the user asked by hand.
  std::vector<bool> m_checks;
};

TEST(AppCommandsRoom, TheWindowMakesRoomForTheDrawerOnTheScreen) {
  // The y axis runs upwards. The visible frame spans 40 to 800, and a drawer of 150 needs the
  // strip from 40 to 190. A window may thus start at 190 at the lowest and be at most 800 - 190 =
  // 610 tall.
  const ui::Rect screen{0, 40, 1280, 760};  // a dock of 40 points below the visible frame
  struct SCase {
    const char* name;
    ui::Rect window;
    ui::Rect expected;
  } cases[] = {
      {"touching the bottom: up by the drawer", {100, 40, 900, 500}, {100, 190, 900, 500}},
      {"partly below the drawer's room: up to it", {100, 120, 900, 500}, {100, 190, 900, 500}},
      {"high enough: unchanged", {100, 300, 900, 400}, {100, 300, 900, 400}},
      {"taller than the screen less the drawer: shorter first, then up", {0, 40, 900, 700}, {0, 190, 900, 610}},
      {"exactly as tall as the room: only moved", {0, 40, 900, 610}, {0, 190, 900, 610}},
  };
  // The 700-tall window shows the order of the steps: cut to 610 first, it then fits exactly from
  // 190 to 800. Moved first, its top would stand at 890, above the screen. Width and x stay as
  // they were in every case.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AppCommands::frameForDrawer(c.window, screen, 150), c.expected);
  }
  // Without a screen nothing moves.
  EXPECT_EQ(AppCommands::frameForDrawer({0, 0, 900, 700}, ui::Rect{}, 150), (ui::Rect{0, 0, 900, 700}));
}

TEST_F(AppCommandsTest, ShowLogMovesTheWindowUpAndTwoTogglesRestoreDrawerAndLabels) {
  AppDelegate& delegate = start();
  ASSERT_NE(delegate.m_logWindowDrawer, nullptr);
  m_ui.m_app.setScreenVisibleFrame(ui::Rect{0, 0, 1280, 800});
  // Only the height of 200 matters for the room below the window; the width of 150 leaves no trace
  // in the frame expected further down.
  delegate.m_logWindowDrawer->setContentSize(ui::Size{150, 200});
  delegate.m_mainWindow->setFrame(ui::Rect{50, 0, 1000, 700});
  ui::MenuItem* item = menuItem("showLog:");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->m_title, "Show log");

  // Through the toolbar, as a person opens it.
  ASSERT_NE(delegate.m_showLog, nullptr);
  ASSERT_TRUE(m_ui.m_driver.clickToolbarItem(*delegate.m_mainWindow, *delegate.m_showLog));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(delegate.m_logWindowDrawer->state(), ui::kDrawerOpen);
  // The screen is 800 high and the drawer takes 200, so 600 is left: the 700-tall window is
  // shortened to 600 and raised from 0 to 200.
  EXPECT_EQ(delegate.m_mainWindow->frame(), (ui::Rect{50, 200, 1000, 600}));
  EXPECT_EQ(delegate.m_showLog->m_label, "Hide log");
  EXPECT_EQ(item->m_title, "Hide log");

  // Through the menu: back to closed and "Show log"; the window stays where it went.
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(delegate.m_logWindowDrawer->state(), ui::kDrawerClosed);
  EXPECT_EQ(delegate.m_showLog->m_label, "Show log");
  EXPECT_EQ(item->m_title, "Show log");
  EXPECT_EQ(delegate.m_mainWindow->frame(), (ui::Rect{50, 200, 1000, 600}));
}

// The installation's result is not looked at: with the authorization refused, its own box shows and
// the job that failed for lack of access is asked to back up again, and no other.
TEST_F(AppCommandsTest, InstallServerReschedulesOnlyJobsThatFailedWithAccessDenied) {
  // Four jobs separate the two conditions. "denied" has a failure and the access flag, "network" a
  // failure without the flag, "note" the flag with a level of 1 but no failure, and "fine"
  // neither. Only the pair of both leads to a new backup.
  CBackupOutward& denied = addJob(m_local, "denied");
  denied.m_lastStatus.setFailure("cannot open /root");
  denied.m_lastStatus.m_bAccessDenied = true;
  CBackupOutward& otherFailure = addJob(m_local, "network");
  otherFailure.m_lastStatus.setFailure("cannot connect");
  otherFailure.m_lastStatus.m_bNetwork = true;
  CBackupOutward& note = addJob(m_local, "note");
  note.m_lastStatus.m_level = 1;
  note.m_lastStatus.m_bAccessDenied = true;
  addJob(m_local, "fine");
  AppDelegate& delegate = start();
  setAuthorizationCreator(refusingCreator);
  std::vector<std::string> seen;
  // The answer has to be registered before the click, because the box comes up while the command
  // runs. `seen` receives the title first and the text second.
  m_ui.m_driver.expectAlert("cannot install helper tool", 1, &seen);

  // The activity view's button, as a person presses it.
  ASSERT_NE(delegate.m_backupListController->m_installServer, nullptr);
  // The button is made visible by hand, so the click does not depend on whether the view would
  // offer it at this moment.
  delegate.m_backupListController->m_installServer->setHidden(false);
  ASSERT_TRUE(m_ui.m_driver.click(delegate.m_backupListController->m_installServer));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"cannot install helper tool",
                                            "cannot helper tool, error: cannot get authorization rights"}));
  // The list keeps the order of adding, so the four values belong to denied, network, note and
  // fine.
  std::vector<int32_t> work;
  for (CBackupOutward& job : m_local.m_jobs) work.push_back(job.m_scheduledWork);
  EXPECT_EQ(work, (std::vector<int32_t>{schedule_backup, schedule_nothing, schedule_nothing, schedule_nothing}));
  // Besides getting new work, the rescheduled job has a stop requested for its present run.
  EXPECT_TRUE(denied.m_runFeedback.m_stopRequest);
  // Rescheduling does not depend on success, but the stored flag does: with the refusal, the
  // helper is not noted as installed.
  EXPECT_FALSE(stored().m_localServerInstalled);
}

TEST_F(AppCommandsTest, AFailedRemovalIsShownAndTheFlagIsClearedAnyway) {
  {
    // Saved before start(), because the delegate takes its settings over at launch; the ASSERT
    // after the start confirms that it did. Without the flag set first, finding it cleared at the
    // end would prove nothing.
    CAppSettings settings;
    settings.m_localServerInstalled = true;
    EErrorCode status;
    settings.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  AppDelegate& delegate = start();
  ASSERT_TRUE(delegate.m_appSettings.m_localServerInstalled);
  setAuthorizationCreator(refusingCreator);
  std::vector<std::string> seen;
  m_ui.m_driver.expectAlert("cannot remove server", 1, &seen);
  ui::MenuItem* item = menuItem("removeServer:");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"cannot remove server",
                                            "cannot remove helper tool, error: cannot get authorization rights"}));
  // The flag must be cleared in two places, the delegate's live settings and the saved ones. If
  // only the live one changed, the next launch would bring the removed state back as installed.
  EXPECT_FALSE(delegate.m_appSettings.m_localServerInstalled);
  EXPECT_FALSE(stored().m_localServerInstalled);
}

TEST_F(AppCommandsTest, BackupAllSchedulesThisComputersJobsOnly) {
  for (const char* name : {"Documents", "Pictures", "Music"}) addJob(m_local, name);
  AppDelegate& delegate = start();
  // The other computer is added after the launch, straight into the delegate's list. Its jobs sit
  // in a list of their own, separate from m_local.
  CExternalComputer& other = delegate.backupList()->m_externalComputers.addTail()->m_element;
  for (const char* name : {"Their documents", "Their pictures"}) addJob(other.m_backupList, name);
  ui::MenuItem* item = menuItem("backupAll:");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  // "Back up all" gives the jobs schedule_deleteandbackup, unlike the helper's installation, which
  // gives schedule_backup.
  for (CBackupOutward& job : m_local.m_jobs) EXPECT_EQ(job.m_scheduledWork, schedule_deleteandbackup) << job.m_name.c_str();
  for (CBackupOutward& job : other.m_backupList.m_jobs) EXPECT_EQ(job.m_scheduledWork, schedule_nothing) << job.m_name.c_str();
  // `other` refers to an element of this list, so it must not be used from here on.
  delegate.backupList()->m_externalComputers.removeAll();
}

// The page of each modal window, by its delegate; windows of other kinds open nothing.
TEST_F(AppCommandsTest, HelpPicksThePageOfTheModalWindow) {
  // No delegate is started in this test, so the window classes are registered directly, ahead of
  // the nib that is loaded below.
  registerMainWindowClasses();
  auto window = std::make_shared<ui::Window>();
  // No window at all means that nothing is modal and gives the general page, while a window
  // without a delegate gives null, that is, no page.
  EXPECT_STREQ(AppCommands::helpPage(nullptr), "how-it-works.html");
  EXPECT_EQ(AppCommands::helpPage(window.get()), nullptr);

  auto options = std::make_shared<Options>();
  // The options window is really loaded because its page depends on the selected tab. The
  // delegates further down are only constructed: for them the type, or the mode set by hand,
  // decides.
  ASSERT_TRUE(loadNibNamed("options", options.get(), nullptr));
  window->setDelegate(options.get());
  const char* tabs[] = {"backup-redundancy.html", "how-it-works.html", "delete-old-backups.html",
                        "back-up-and-restore-in-parallel.html"};
  for (int32_t tab = 0; tab < 4; ++tab) {
    options->m_tabView->selectTabViewItemAtIndex(tab);
    ASSERT_EQ(options->currentTab(), tab);
    EXPECT_STREQ(AppCommands::helpPage(window.get()), tabs[tab]) << tab;
  }
  auto storages = std::make_shared<StorageList>();
  window->setDelegate(storages.get());
  EXPECT_STREQ(AppCommands::helpPage(window.get()), "backup-storages-list.html");
  auto restore = std::make_shared<Restore>();
  window->setDelegate(restore.get());
  EXPECT_STREQ(AppCommands::helpPage(window.get()), "restore-files-and-folders-from-a-backup.html");
  auto password = std::make_shared<RequestPassword>();
  window->setDelegate(password.get());
  EXPECT_EQ(AppCommands::helpPage(window.get()), nullptr);

  auto setup = std::make_shared<SetBackupFolderDelegate>();
  window->setDelegate(setup.get());
  const std::string servers = "set-up-an-ftp-sftp-webdav-or-openstack-swift-server-for-backup-storage.html";
  // Several modes share a page: 5, 6, 7 and 10 the one for servers, 8 and 9 the one for
  // encryption. The two ends of the table, -1 and 15, fall back to the general page and not to
  // null.
  const std::vector<std::pair<int32_t, std::string>> modes = {
      {-1, "how-it-works.html"}, {0, "how-it-works.html"}, {1, "set-up-an-smb-or-afp-server-as-backup-storage.html"},
      {2, "how-it-works.html"}, {3, "how-it-works.html"}, {4, "backup-storage-setup-guide.html"}, {5, servers},
      {6, servers}, {7, servers}, {8, "backup-encryption.html"}, {9, "backup-encryption.html"}, {10, servers},
      {11, "set-up-a-local-folder-as-backup-storage.html"}, {12, "set-up-an-external-drive-for-backup-storage.html"},
      {13, "path-limitation.html"}, {14, "set-up-google-drive-storage.html"}, {15, "how-it-works.html"}};
  for (const auto& [mode, page] : modes) {
    // The mode is written directly and not through setMode(), since this object has no loaded
    // window whose controls could follow.
    setup->m_delegate.m_mode = mode;
    EXPECT_EQ(AppCommands::helpPage(window.get()), page) << mode;
  }
  releaseNibsOfOwner(options.get());
}

// The help of the set-up sheet in page mode 12 opens the external-drive page under the maker's site;
// with no modal window the general page; an unknown window nothing; a site that is not https nothing.
TEST_F(AppCommandsTest, HelpOpensPagesUnderTheMakersHttpsSiteOnly) {
  // The site ends in a slash, yet the addresses expected below have just one before the page's
  // name, so joining the two must not double it.
  writeMaker("web_site = https://help.example.org/\n");
  AppDelegate& delegate = start();
  // Takes the place of the system's tool for opening addresses: no browser starts, and each call
  // leaves the tool's own path and its argument behind.
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record());
  auto setup = std::make_shared<SetBackupFolderDelegate>();
  // An empty list in place of the machine's volumes keeps the sheet the same wherever the test
  // runs.
  setup->m_listVolumes = [] { return std::vector<TString>(); };
  ASSERT_TRUE(loadNibNamed("backup", setup.get(), nullptr));
  setup->m_delegate.setMode(12, false);
  // The handler runs inside the modal run, the only time at which help can find the sheet as the
  // modal window. It must also end that run, or runModalForWindow() below would not return.
  m_ui.m_driver.onModal([&](ui::Window& window) {
    delegate.performAction("help:", nullptr);
    m_ui.m_app.endModalRunOf(window, 0);
  });
  m_ui.m_app.runModalForWindow(*setup->window());
  setup->window()->orderOut();
  // The sheet's modal run is over, so this call adds the general page.
  ASSERT_TRUE(delegate.performAction("help:", nullptr));
  auto unknown = m_ui.window("unknown");
  auto password = std::make_shared<RequestPassword>();
  // helpPage() has no page for this delegate, so the help asked for during this modal run must add
  // no address.
  unknown->setDelegate(password.get());
  m_ui.m_driver.onModal([&](ui::Window& window) {
    delegate.performAction("help:", nullptr);
    m_ui.m_app.endModalRunOf(window, 0);
  });
  m_ui.m_app.runModalForWindow(*unknown);
  ASSERT_TRUE(delegate.performAction("support:", nullptr));
  // The opener may still be recording one address while the next starts: the addresses as a set.
  std::vector<std::string> opened = opener.waitForArguments(6);
  // Six strings are three openings of two strings each: the sheet's help, the help without a modal
  // window, and support. The unknown window adds none. After sorting, the three paths stand before
  // the addresses.
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{opener.path(), opener.path(), opener.path(),
                                              "https://help.example.org/how-it-works.html",
                                              "https://help.example.org/set-up-an-external-drive-for-backup-storage.html",
                                              "https://help.example.org/support.html"}));

  // The file changes while the delegate runs, and the new site counts at once: the help action
  // must look at the maker's file again and not keep the site from the launch.
  writeMaker("web_site = http://help.example.org\n");
  // The action still reports that it was handled; the refusal shows only in the count, which stays
  // at six.
  ASSERT_TRUE(delegate.performAction("help:", nullptr));
  EXPECT_EQ(opener.recordedArguments().size(), 6u);
  releaseNibsOfOwner(setup.get());
}

// The close box hides window and Dock icon; "Open" from the menu-bar item (showApp:) and an unhide by
// the system bring both back. Before 10.6 the Dock icon stays.
TEST_F(AppCommandsTest, TheCloseBoxHidesAndAShowOrAnUnhideBringsTheWindowBack) {
  AppDelegate& delegate = start();
  ui::Window& window = *delegate.m_mainWindow;
  ASSERT_TRUE(window.isVisible());
  ASSERT_TRUE(m_ui.m_driver.close(window));
  m_ui.m_app.runUntilIdle();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(delegate.isHidden());
  // In this mode the Dock icon is gone as well; the checks below for 10.5 show the window hidden
  // without it.
  EXPECT_TRUE(delegate.m_btraymode);
  EXPECT_TRUE(delegate.performAction("showApp:", nullptr));
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(m_ui.m_app.keyWindow(), &window);
  EXPECT_FALSE(delegate.m_btraymode);

  // The system unhides: the full show follows 0.01 s later, in the default mode.
  delegate.performAction("hideApp:", nullptr);
  // Called directly, as the system would do it. The window is still hidden right afterwards,
  // because the full show waits for a timer that the fake clock fires only when it is advanced.
  delegate.applicationDidUnhide();
  EXPECT_FALSE(window.isVisible());
  m_ui.m_driver.advance(0.01);
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(delegate.m_btraymode);

  // From here on the application takes itself to run on 10.5, where hiding affects the window
  // alone and the tray mode stays off. TearDown() sets the version back.
  ui::setSystemVersion(10, 5);
  delegate.hideWindow(true);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(delegate.m_btraymode);
  delegate.hideWindow(false);
  EXPECT_TRUE(window.isVisible());
}

TEST_F(AppCommandsTest, MenuAndToolbarValidation) {
  AppDelegate& delegate = start();
  // The browser options show their settings as check marks and follow their commands.
  ui::MenuItem* hidden = menuItem("showHiddenFiles:");
  ui::MenuItem* favourites = menuItem("showFinderFavorites:");
  ASSERT_NE(hidden, nullptr);
  ASSERT_NE(favourites, nullptr);
  // The starting state matters because the commands toggle: hidden files are off and the Finder
  // favourites on, so one click on each must swap both.
  EXPECT_EQ(hidden->m_state, 0);
  EXPECT_EQ(favourites->m_state, 1);
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*hidden));
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*favourites));
  m_ui.m_app.runUntilIdle();
  EXPECT_TRUE(delegate.m_appSettings.m_showHiddenFiles);
  EXPECT_FALSE(delegate.m_appSettings.m_showFinderFavorites);
  EXPECT_EQ(hidden->m_state, 1);
  EXPECT_EQ(favourites->m_state, 0);
  // A toggle has to reach three places: the settings, the check mark and the file tree that the
  // browser shows. With the tree left out, the menu and the list of files would disagree.
  EXPECT_TRUE(delegate.backupList()->m_fileTree.m_showHidden);
  EXPECT_FALSE(delegate.backupList()->m_fileTree.m_showFavorites);

  // Any other action is enabled, also one the validation does not name.
  ui::MenuItem unnamed;
  unnamed.m_action = "somethingNew:";
  // The item starts disabled, so a true result cannot simply be its own state handed back.
  unnamed.m_enabled = false;
  EXPECT_TRUE(delegate.validateMenuItem(unnamed));
  // A toolbar item that asks the delegate is enabled only for the log.
  ui::ToolbarItem other;
  other.m_action = "backup:";
  EXPECT_FALSE(delegate.validateToolbarItem(other));
  ui::ToolbarItem log;
  log.m_action = "showLog:";
  EXPECT_TRUE(delegate.validateToolbarItem(log));
  // Validating the log's item has a side effect: the delegate keeps a pointer to it, through which
  // showLog: later changes the label.
  EXPECT_EQ(delegate.m_showLog, &log);
  // `log` is a local of this test and is gone before TearDown() ends the delegate, so the kept
  // pointer is cleared first.
  delegate.m_showLog = nullptr;

  // The manual update check.
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*menuItem("checkUpdate:")));
  m_ui.m_app.runUntilIdle();
  // Exactly one entry, and a manual one: the launch itself has asked for no check up to here.
  EXPECT_EQ(m_checks, std::vector<bool>{true});
}

TEST_F(AppCommandsTest, ThePlaceholdersPaintTheirRectangleGrey) {
  AppDelegate& delegate = start();
  for (ui::View* view : {delegate.m_gettingInformation, delegate.m_notAvailable}) {
    auto* placeholder = dynamic_cast<NSGettingInformationView*>(view);
    ASSERT_NE(placeholder, nullptr);
    // Nothing is drawn here; the operations read are those of the drawing that took place while
    // the delegate started.
    const auto& drawn = placeholder->lastDrawing().operations();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].m_color, "#a6a6a6");
    // The rectangle is in the view's own coordinates, so it starts at 0,0 wherever the view lies
    // in its window, and it must cover the full frame.
    EXPECT_EQ(drawn[0].m_rect, (ui::Rect{0, 0, view->frame().width, view->frame().height}));
  }
}

// ---- the installation ----

int fileMode(const std::string& path) {
  struct stat info {};
  // lstat looks at a link itself and not at its target. The mask drops the file type and keeps the
  // permission bits with setuid, setgid and sticky: 0100600 becomes 0600. A missing file gives -1,
  // which no mode can equal.
  return lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The About panel: one panel, in front, with the name and version; again it is the same panel; its
// close box frees it.
TEST_F(AppCommandsTest, AboutShowsOnePanelThatItsCloseBoxFrees) {
  start();
  ui::MenuItem* item = menuItem("about:");
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  ui::AboutPanel* panel = ui::AboutPanel::current();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->m_window->isVisible());
  EXPECT_EQ(m_ui.m_app.keyWindow(), panel->m_window);
  EXPECT_EQ(panel->m_window->title(), "About Tessaly");
  EXPECT_EQ(panel->m_name->stringValue(), "Tessaly");
  EXPECT_EQ(panel->m_version->stringValue(), std::string("Version ") + kEngineVersion);
  EXPECT_EQ(panel->m_icon->imageName(), "AppIcon.png");
  // Not modal: the main window still takes clicks.
  EXPECT_EQ(m_ui.m_app.modalWindow(), nullptr);
  // A weak reference keeps nothing alive, so it can tell after the close whether the panel was
  // really freed or merely no longer current. The raw `panel` must not be followed once the window
  // is closed.
  std::weak_ptr<ui::Object> held = panel->weak_from_this();
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(ui::AboutPanel::current(), panel);
  ASSERT_TRUE(m_ui.m_driver.close(*panel->m_window));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(ui::AboutPanel::current(), nullptr);
  EXPECT_TRUE(held.expired());
}

// "Quit Tessaly" (Command-Q) ends the application the ordinary way, once: the end writes the window's
// settings, and no new instance is started.
TEST_F(AppCommandsTest, QuitEndsTheApplicationThroughItsTermination) {
  addJob(m_local, "Documents");
  AppDelegate& delegate = startRecording();
  // The frame is set after the launch, so finding these four numbers in the saved settings shows
  // that the termination wrote them.
  delegate.m_mainWindow->setFrame(ui::Rect{31, 42, 805, 466});
  ui::MenuItem* item = menuItem("terminate:");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->m_title, "Quit Tessaly");
  EXPECT_EQ(item->m_keyEquivalent, "q");
  EXPECT_TRUE(item->m_enabled);
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(m_ui.m_driver.terminations(), 1);
  EXPECT_TRUE(m_ui.m_app.isTerminating());
  EXPECT_TRUE(m_services.calls.empty());
  // stored() returns a temporary. Binding a reference to a member reached by plain member access
  // keeps the whole object alive as long as the reference, so `frame` stays valid on the next
  // line.
  const CGuiRect& frame = stored().m_gui.m_mainWindow;
  EXPECT_EQ((std::vector<int32_t>{31, 42, 805, 466}), (std::vector<int32_t>{frame.m_x, frame.m_y, frame.m_wight, frame.m_height}));
}

// A signed image from the update check: installed over the bundle, then a new instance and the end;
// a bad one: "cannot update" with its text, the bundle and the application as they were.
TEST_F(AppCommandsTest, AnUpdateImageIsInstalledAndTheApplicationRelaunched) {
  ASSERT_TRUE(testsupport::updateSigningKey().ok);
  // The public key goes into the maker's file before the launch; the image's signature is checked
  // against this key.
  writeMaker("update-key=" + testsupport::updateSigningKey().publicOneLine + "\n");
  testsupport::CTempFolder apps;
  const std::string bundle = apps.sub("Tessaly.app");
  std::filesystem::create_directories(bundle + "/Contents/MacOS");
  // Only the executable is there, without an Info.plist. The first attempt below needs just this
  // state to be turned down.
  ASSERT_TRUE(testsupport::writeFileBytes(bundle + "/Contents/MacOS/Tessaly", "old program"));
  platform::setMainBundlePath(bundle);
  std::filesystem::create_directories(userFolder());
  const std::string image = userFolder() + "/tessaly.dmg";
  const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // Builds the image as a zip: the folders first, then the program. The upper 16 bits of
  // external_attr carry the Unix mode, so 0o100755 << 16 is a regular file with 0755, the mode
  // expected after installing. The single quotes keep the path whole despite the space in
  // "Application Support".
  ASSERT_EQ(0, system((python + " -c 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], \"w\")\n"
                       "for d in (\"Tessaly.app/\", \"Tessaly.app/Contents/\", \"Tessaly.app/Contents/MacOS/\"):\n"
                       "    z.writestr(d, \"\")\n"
                       "i = zipfile.ZipInfo(\"Tessaly.app/Contents/MacOS/Tessaly\")\ni.external_attr = 0o100755 << 16\n"
                       "z.writestr(i, \"new program\")\nz.close()' '" + image + "'").c_str()));
  AppDelegate& delegate = startRecording();

  // A program outside a bundle replaces nothing.
  std::vector<std::string> seen;
  m_ui.m_driver.expectAlert("cannot update", 1, &seen);
  delegate.port().updateApplication(TString(image.c_str()));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"cannot update",
                                            "cannot update, error the application does not run from its bundle " + bundle}));
  // With the executable and the identifier named, the folder now counts as a bundle, so the next
  // attempt gets as far as the signature.
  ASSERT_TRUE(testsupport::writeFileBytes(bundle + "/Contents/Info.plist",
                                          "<plist><dict><key>CFBundleExecutable</key><string>Tessaly</string>"
                                          "<key>CFBundleIdentifier</key><string>com.tessaly.quorvel</string></dict></plist>"));

  // Signed by another key: refused, nothing changes, no new instance.
  ASSERT_FALSE(testsupport::signUpdateFile(image, testsupport::updateSigningKey().otherKey).empty());
  seen.clear();
  m_ui.m_driver.expectAlert("cannot update", 1, &seen);
  delegate.port().updateApplication(TString(image.c_str()));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{"cannot update",
                                            "cannot update, error the image's signature was not made with the update key"}));
  // A refusal must leave all three as they were: no instance launched, no termination, and the old
  // program's bytes in the bundle.
  EXPECT_TRUE(m_services.calls.empty());
  EXPECT_EQ(m_ui.m_driver.terminations(), 0);
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(bundle + "/Contents/MacOS/Tessaly", bytes));
  EXPECT_EQ(bytes, "old program");

  // The same image is signed again, now with the key from the maker's file. Only the signature
  // differs from the refused attempt.
  ASSERT_FALSE(testsupport::signUpdateFile(image).empty());
  delegate.port().updateApplication(TString(image.c_str()));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(m_ui.m_driver.failures(), std::vector<std::string>{});
  // A plain "launch" without a switch: the new instance starts normally, unlike after a removal or
  // a restore.
  EXPECT_EQ(m_services.calls, std::vector<std::string>{"launch"});
  EXPECT_EQ(m_ui.m_driver.terminations(), 1);
  ASSERT_TRUE(testsupport::readFileBytes(bundle + "/Contents/MacOS/Tessaly", bytes));
  EXPECT_EQ(bytes, "new program");
  EXPECT_EQ(fileMode(bundle + "/Contents/MacOS/Tessaly"), 0755);
  // The bundle that was replaced is kept beside the new one under the name Tessaly.old.app.
  EXPECT_TRUE(std::filesystem::exists(apps.sub("Tessaly.old.app/Contents/MacOS/Tessaly")));
  // The path is a setting of the process and TearDown() does not reset it, so it is emptied here
  // before the temporary folder disappears.
  platform::setMainBundlePath("");
}

// The archive: both folders without the update image, 0600, read back through the archive library;
// a restore of it through the "-restore-configuration" path brings the saved files back. A cancelled
// panel does nothing; a path that cannot take the archive shows why and keeps what stands there.
TEST_F(AppCommandsTest, SaveConfigurationWritesAnArchiveThatRestores) {
  // Each marker stands for one part of the archive: the shared folder, the user's folder and a
  // folder nested in it. The update image is the one file that must stay out.
  std::filesystem::create_directories(sharedFolder());
  std::filesystem::create_directories(userFolder() + "/logs");
  ASSERT_TRUE(testsupport::writeFileBytes(sharedFolder() + "/shared.marker", "shared"));
  ASSERT_TRUE(testsupport::writeFileBytes(userFolder() + "/jobs.marker", "jobs"));
  ASSERT_TRUE(testsupport::writeFileBytes(userFolder() + "/logs/a.log", "log"));
  ASSERT_TRUE(testsupport::writeFileBytes(userFolder() + "/tessaly.dmg", "image"));
  startRecording();
  ui::MenuItem* item = menuItem("saveConfiguration:");
  ASSERT_NE(item, nullptr);
  const std::string archive = m_system.home() + "/configuration.conf";

  // Cancelled: nothing.
  m_ui.m_driver.onModal([&](ui::Window& panel) { EXPECT_TRUE(m_ui.m_driver.click(ui::TestDriver::find(panel, "cancel"))); });
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  EXPECT_FALSE(std::filesystem::exists(archive));
  // Cancelling leaves the update image alone. Further down, a successful save has removed it from
  // the user's folder.
  EXPECT_TRUE(std::filesystem::exists(userFolder() + "/tessaly.dmg"));

  // A folder stands at the path: it stays, and the user is told.
  std::filesystem::create_directories(archive + "/inside");
  std::vector<std::string> seen;
  m_ui.m_driver.onModal([&](ui::Window& panel) {
    EXPECT_EQ(dynamic_cast<ui::TextField*>(ui::TestDriver::find(panel, "name"))->stringValue(), "configuration.conf");
    m_ui.m_driver.expectAlert("cannot save configuration", 1, &seen);
    EXPECT_TRUE(m_ui.m_driver.click(ui::TestDriver::find(panel, "ok")));
  });
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  // Only the beginning is compared, since rfind() with position 0 matches at the start alone. What
  // follows the last colon is the reason for the failed move, and its wording may differ.
  EXPECT_EQ(seen[1].rfind("cannot save configuration: cannot move the archive to " + archive + ": ", 0), 0u) << seen[1];
  EXPECT_TRUE(std::filesystem::is_directory(archive + "/inside"));
  std::filesystem::remove_all(archive);
  // Once the obstacle is removed, the home folder must hold exactly one entry, Library. A working
  // folder left behind by the failed save would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_system.home()), std::filesystem::directory_iterator()), 1)
      << "the private folder of the attempt stays";

  // Typed without its type: the panel adds it.
  m_ui.m_driver.onModal([&](ui::Window& panel) {
    EXPECT_TRUE(m_ui.m_driver.type(ui::TestDriver::find(panel, "name"), "configuration"));
    EXPECT_TRUE(m_ui.m_driver.click(ui::TestDriver::find(panel, "ok")));
  });
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*item));
  m_ui.m_app.runUntilIdle();
  EXPECT_EQ(m_ui.m_driver.failures(), std::vector<std::string>{});
  EXPECT_EQ(fileMode(archive), 0600);
  EXPECT_FALSE(std::filesystem::exists(userFolder() + "/tessaly.dmg"));
  {
    // The block closes the archive before the restore below opens the same file.
    CZipFileSystem zip;
    EErrorCode status;
    zip.openArchive(TString(archive.c_str()), true, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::vector<std::string> names;
    for (const auto& entry : zip.rawEntries()) names.push_back(entry.name.c_str());
    ASSERT_FALSE(names.empty());
    // One top folder encloses everything. Below it the shared folder is stored as "system" and the
    // user's folder as "user", which tells the restore where each part belongs.
    EXPECT_EQ(names[0], "/configuration/");
    for (const char* expected : {"/configuration/system/shared.marker", "/configuration/user/jobs.marker",
                                 "/configuration/user/logs/a.log"})
      EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
    for (const std::string& name : names) EXPECT_EQ(name.find("tessaly.dmg"), std::string::npos) << name;
  }

  // The round trip: changed folders come back as saved.
  ASSERT_TRUE(testsupport::writeFileBytes(userFolder() + "/jobs.marker", "changed"));
  // One file is changed and the other deleted, so the restore has to overwrite in one folder and
  // create anew in the other.
  std::filesystem::remove(sharedFolder() + "/shared.marker");
  testsupport::CRecordingStartServices services;
  testsupport::CRecordingUiPort port;
  restoreConfiguration(TString(archive.c_str()), services, port);
  // The streamed message is evaluated only when the check fails, so calls()[0] is not reached
  // while the list is empty.
  EXPECT_TRUE(port.calls().empty()) << port.calls()[0].message;
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(userFolder() + "/jobs.marker", bytes));
  EXPECT_EQ(bytes, "jobs");
  ASSERT_TRUE(testsupport::readFileBytes(sharedFolder() + "/shared.marker", bytes));
  EXPECT_EQ(bytes, "shared");
  CComputer::resetInstance();
}

// Removal and restore only ask, then hand over to a new instance with their switch and end this one.
TEST_F(AppCommandsTest, RemovalWithOptionHeldAsksAboutTheComputersSettingsAndRelaunches) {
  startRecording();
  struct SCase {
    const char* name;
    // The answer picks the button of the question: 1 agrees, 0 cancels.
    int32_t modifiers;
    int32_t answer;
    const char* text;
    std::vector<std::string> calls;
  } cases[] = {
      // The last case ends the application, so it comes last.
      {"cancelled", ui::kOptionKeyMask, 0, "Do you want to uninstall tessaly with (.computer system file)?", {}},
      {"no Option, cancelled", 0, 0, "Do you want to uninstall tessaly?", {}},
      {"Option held", ui::kOptionKeyMask, 1, "Do you want to uninstall tessaly with (.computer system file)?",
       {"launch -uninstall-all"}},
  };
  // m_services.calls is not emptied between the rounds, so it must still be empty after both
  // cancelled ones. A launch made too early would show in the round that caused it.
  for (const SCase& one : cases) {
    SCOPED_TRACE(one.name);
    std::vector<std::string> seen;
    m_ui.m_driver.expectAlert("Do you want to uninstall Tessaly?", one.answer, &seen);
    ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*menuItem("removeTessaly:"), one.modifiers));
    m_ui.m_app.runUntilIdle();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], one.text);
    EXPECT_EQ(m_services.calls, one.calls);
  }
  EXPECT_EQ(m_ui.m_driver.terminations(), 1);
}

TEST_F(AppCommandsTest, RemovalWithoutOptionRelaunchesWithUninstall) {
  startRecording();
  m_ui.m_driver.expectAlert("Do you want to uninstall Tessaly?", 1);
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*menuItem("removeTessaly:")));
  m_ui.m_app.runUntilIdle();
  // Without Option the switch is "-uninstall"; with it, the test above expects "-uninstall-all",
  // which takes in the computer's shared settings too.
  EXPECT_EQ(m_services.calls, std::vector<std::string>{"launch -uninstall"});
  EXPECT_EQ(m_ui.m_driver.terminations(), 1);
}

TEST_F(AppCommandsTest, RestoreAsksASecondAfterItsPanelAndRelaunchesWithTheArchive) {
  startRecording();
  const std::string archive = m_system.home() + "/saved.conf";
  // Three letters and no real archive: this instance only hands the path on and does not open the
  // file, which is left to the new one.
  ASSERT_TRUE(testsupport::writeFileBytes(archive, "zip"));
  // A cancelled panel: no question later, nothing started.
  m_ui.m_driver.onModal([&](ui::Window& panel) { EXPECT_TRUE(m_ui.m_driver.click(ui::TestDriver::find(panel, "cancel"))); });
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*menuItem("restoreConfiguration:")));
  m_ui.m_app.runUntilIdle();
  // Twice the delay of one second, so a question wrongly left waiting by the cancelled panel would
  // have come up by now and be listed among the failures.
  m_ui.m_driver.advance(2.0);
  EXPECT_EQ(m_ui.m_driver.failures(), std::vector<std::string>{});
  EXPECT_TRUE(m_services.calls.empty());
  EXPECT_EQ(m_ui.m_driver.terminations(), 0);

  m_ui.m_driver.onModal([&](ui::Window& panel) {
    auto* list = dynamic_cast<ui::TableView*>(ui::TestDriver::find(panel, "list"));
    ASSERT_NE(list, nullptr);
    // The panel lists the home folder's names in order after "..".
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_system.home()))
      if (entry.path().filename().string()[0] != '.') names.push_back(entry.path().filename().string());
    // A directory iterator gives no particular order, so the names are sorted as the panel shows
    // them before the row is counted.
    std::sort(names.begin(), names.end());
    // Row 0 is "..", hence the 1 added. With Library and saved.conf in the folder, saved.conf has
    // index 1 and so stands in row 2.
    const int32_t row = 1 + static_cast<int32_t>(std::find(names.begin(), names.end(), "saved.conf") - names.begin());
    EXPECT_TRUE(m_ui.m_driver.select(list, row));
    EXPECT_TRUE(m_ui.m_driver.click(ui::TestDriver::find(panel, "ok")));
  });
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(*menuItem("restoreConfiguration:")));
  m_ui.m_app.runUntilIdle();
  // Confirms that the panel came up and its handler ran, so the question awaited next cannot be
  // mistaken for the panel.
  EXPECT_EQ(m_ui.m_driver.pendingHandlers(), 0u);
  std::vector<std::string> seen;
  m_ui.m_driver.expectAlert("Do you want to restore configuration?", 1, &seen);
  // Half a second is too early and the question must not be there yet; the second half completes
  // the one-second delay and brings it up.
  m_ui.m_driver.advance(0.5);
  EXPECT_TRUE(seen.empty());
  m_ui.m_driver.advance(0.5);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], "Do you want to restore configuration \"" + archive + "\"? The application will be restarted.");
  EXPECT_EQ(m_services.calls, std::vector<std::string>{"launch -restore-configuration " + archive});
  EXPECT_EQ(m_ui.m_driver.terminations(), 1);
}

}  // namespace

