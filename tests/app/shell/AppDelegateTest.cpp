// The application delegate on the interface layer's test application (fake clock, scripted user): the
// start restores what the last end stored, the timers run on the virtual clock, the end writes the
// window's state and joins the threads, and the waiting hand-backs block an engine thread until the
// user has answered.

#include "app/shell/AppDelegate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/BackupList.h"
#include "app/shell/COpenPathAction.h"
#include "app/shell/CSelectInFileViewerAction.h"
#include "app/shell/FileSystem.h"
#include "app/shell/RequestPassword.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/ShowProgressDelegate.h"
#include "app/ui/Layout.h"
#include "catalogue/catalogue.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/mainthreadwork.h"
#include "foundation/CTyEvent.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "platform/bundle.h"
#include "platform/timesource.h"
#include "tests/support/FakeTool.h"
#include "tests/support/NoDesktopSession.h"
#include "tests/support/TempFolder.h"

using shelltest::text;

namespace {

struct SStoredWindow {
  int32_t x = -1, y = -1, width = -1, height = -1;
  float logHeight = 0;
  bool showLog = false;
  bool startHidden = false;
  int32_t selected = 0;
};

class AppDelegateTest : public ::testing::Test {
 protected:
  void SetUp() override { fillMessageCatalogue(); }
  void TearDown() override { end(); }
  // A fresh application for every start: one that has terminated stays terminated.
  uitest::SUiFixture& ui() {
    if (!m_ui) m_ui = std::make_unique<uitest::SUiFixture>();
    return *m_ui;
  }

  void store(const SStoredWindow& stored) {
    CAppSettings settings;
    CGuiRect& frame = settings.m_gui.m_mainWindow;
    frame.m_x = stored.x, frame.m_y = stored.y, frame.m_wight = stored.width, frame.m_height = stored.height;
    settings.m_logHeight = stored.logHeight;
    settings.m_bshowlog = stored.showLog;
    settings.m_startHidden = stored.startHidden;
    settings.m_indexSelected = stored.selected;
    settings.m_checkAutoUpdate = true;
    EErrorCode status;
    settings.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // A delegate over the test's own (empty or given) job list, started as the program starts it.
  AppDelegate& start(bool loginItem = false) {
    ui();
    m_local.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_local.m_fileSystem = CLocalFileSystem::instance();
    m_delegate = std::make_shared<AppDelegate>();
    m_delegate->backupList()->m_pLocalList = &m_local;
    m_delegate->m_launchedAsLoginItem = loginItem;
    m_delegate->m_startUpdateCheck = [this](bool manual) {
      m_checks.push_back(ui().m_app.runLoop().now() - m_startedAt);
      EXPECT_FALSE(manual);
    };
    m_startedAt = ui().m_app.runLoop().now();
    m_delegate->applicationWillFinishLaunching(nullptr);
    ui().m_app.runUntilIdle();
    for (const std::string& failure : ui().m_driver.failures()) ADD_FAILURE() << failure;
    return *m_delegate;
  }
  void end() {
    if (m_delegate) {
      ui().m_app.terminate(nullptr);
      m_delegate->finishTermination();
      m_delegate.reset();
    }
    m_ui.reset();
  }
  CAppSettings reloaded() {
    CAppSettings settings;
    EErrorCode status;
    settings.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return settings;
  }
  CBackupOutward& addJob(const char* name) {
    CBackupOutward& job = m_local.m_jobs.addTail()->m_element;
    job.m_name = TString(name);
    return job;
  }

  testsupport::CRedirectedSystem m_system;
  std::unique_ptr<uitest::SUiFixture> m_ui;
  CBackupList m_local;
  std::shared_ptr<AppDelegate> m_delegate;
  std::vector<int64_t> m_checks;  // milliseconds after the start
  int64_t m_startedAt = 0;
};

TEST_F(AppDelegateTest, TheStartRestoresFrameDrawerAndRowUnlessHiddenAsALoginItem) {
  const ui::Rect layoutFrame{120, 160, 1000, 560};
  struct SCase {
    const char* name;
    SStoredWindow stored;
    bool loginItem;
    ui::Rect frame;
    double logHeight;
    bool drawerOpen, windowShown;
  } cases[] = {
      {"four -1 keep the layout's frame", {}, false, layoutFrame, 150, false, true},
      // Applied as stored; the window keeps its minimum size.
      {"one value is applied as stored", {.x = 40}, false, {40, -1, 760, 420}, 150, false, true},
      // Frames with room below them: an open drawer would first make room on the screen.
      {"a whole frame and an open drawer", {10, 300, 900, 500, 240, true}, false, {10, 300, 900, 500}, 240, true, true},
      {"a log height of 0 keeps the layout's", {10, 300, 900, 500, 0, true}, false, {10, 300, 900, 500}, 150, true, true},
      {"hidden as a login item: no window, no drawer", {10, 300, 900, 500, 240, true, true}, true, {10, 300, 900, 500},
       240, false, false},
      {"an ordinary start with the same settings shows both", {10, 300, 900, 500, 240, true, true}, false,
       {10, 300, 900, 500}, 240, true, true},
  };
  addJob("Documents");
  addJob("Pictures");
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    store(c.stored);
    AppDelegate& delegate = start(c.loginItem);
    ASSERT_NE(delegate.m_mainWindow, nullptr);
    ASSERT_NE(delegate.m_logWindowDrawer, nullptr);
    EXPECT_EQ(delegate.m_mainWindow->frame(), c.frame);
    EXPECT_EQ(delegate.m_logWindowDrawer->contentSize().height, c.logHeight);
    EXPECT_EQ(delegate.m_logWindowDrawer->state() == ui::kDrawerOpen, c.drawerOpen);
    EXPECT_EQ(delegate.m_mainWindow->isVisible(), c.windowShown);
    EXPECT_EQ(delegate.m_showLog->m_label, c.drawerOpen ? "Hide log" : "Show log");
    EXPECT_EQ(delegate.m_startedHidden, !c.windowShown);
    end();
  }
  // The stored row is selected (row 0 is the local group's header, rows 1 and 2 its jobs).
  store(SStoredWindow{.selected = 2});
  AppDelegate& delegate = start();
  ASSERT_NE(delegate.backupList()->m_selectedBackup, nullptr);
  EXPECT_EQ(text(delegate.backupList()->m_selectedBackup->m_name), "Pictures");
}

TEST_F(AppDelegateTest, TheEndWritesFrameDrawerAndRowIntoTheSettings) {
  addJob("Documents");
  addJob("Pictures");
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  delegate.m_logWindowDrawer->setContentSize(ui::Size{100, 260});
  delegate.showLog(nullptr);
  delegate.m_mainWindow->setFrame(ui::Rect{33.7, 44.2, 810.9, 470.5});
  delegate.backupList()->selectBackup(1, -1);
  ui().m_app.runUntilIdle();
  end();
  CAppSettings settings = reloaded();
  const CGuiRect& frame = settings.m_gui.m_mainWindow;
  EXPECT_EQ((std::vector<int32_t>{33, 44, 810, 470}),
            (std::vector<int32_t>{frame.m_x, frame.m_y, frame.m_wight, frame.m_height}));
  EXPECT_TRUE(settings.m_bshowlog);
  EXPECT_EQ(settings.m_logHeight, 260);
  EXPECT_EQ(settings.m_indexSelected, 1);

  // Closed drawer, nothing selected.
  start();
  m_delegate->showLog(nullptr);
  m_delegate->backupList()->selectBackup(-1, -1);
  ui().m_app.runUntilIdle();
  end();
  settings = reloaded();
  EXPECT_FALSE(settings.m_bshowlog);
  EXPECT_EQ(settings.m_indexSelected, -1);
}

// The pass runs at once and every 5 s, the automatic update check 5 s after the start and every six
// hours after; both are timers of the default mode, so none fires while a modal sheet runs.
TEST_F(AppDelegateTest, TimersRunThePassAndTheUpdateCheckOnTheVirtualClock) {
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  EXPECT_EQ(delegate.m_schedulePasses, 1);
  EXPECT_TRUE(m_checks.empty());
  ui().m_driver.advance(4.9);
  EXPECT_EQ(delegate.m_schedulePasses, 1);
  ui().m_driver.advance(0.1);
  EXPECT_EQ(delegate.m_schedulePasses, 2);
  EXPECT_EQ((std::vector<int64_t>{5000}), m_checks);
  for (int i = 0; i < 3; ++i) ui().m_driver.advance(5);
  EXPECT_EQ(delegate.m_schedulePasses, 5);
  EXPECT_EQ(1u, m_checks.size());

  // Under a modal run the clock moves past several periods: nothing fires until the run has ended.
  int32_t passesInModal = -1;
  ui().m_driver.onModal([&](ui::Window& window) {
    ui().m_driver.advance(12);
    passesInModal = delegate.m_schedulePasses;
    ui().m_app.endModalRunOf(window, 0);
  });
  auto box = ui().window("modal");
  ui().m_app.runModalForWindow(*box);
  EXPECT_EQ(passesInModal, 5);
  ui().m_app.runUntilIdle();
  EXPECT_EQ(delegate.m_schedulePasses, 6);

  ui().m_driver.advance(21600 - 5 - 15 - 12);
  EXPECT_EQ(2u, m_checks.size());
  // With the automatic check off, the timer starts nothing.
  delegate.m_appSettings.m_checkAutoUpdate = false;
  ui().m_driver.advance(21600);
  EXPECT_EQ(2u, m_checks.size());
}

TEST_F(AppDelegateTest, ASettingsFileThatCannotBeLoadedShowsItsBoxAndEndsTheApplication) {
  const std::string folder = m_system.home() + "/Library/Application Support/tessaly";
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(testsupport::writeFileBytes(folder + "/local.settings", std::string(64, '\x7f')));
  std::vector<std::string> seen;
  ui().m_driver.expectAlert("cannot load settings", 1, &seen);
  AppDelegate& delegate = start();
  EXPECT_EQ(ui().m_driver.terminations(), 1);
  EXPECT_TRUE(ui().m_app.isTerminating());
  EXPECT_EQ(delegate.m_schedulePasses, 0);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(ui().m_driver.failures().empty());
}

// The program's start joins the main window's panes to the controller (and the report store to the
// maker's server the installation names): the backup list is the
// controller's window and shows its jobs, the file browser gets what the list passes on and the
// engine's refreshes, and the right part switches by the list's mode.
TEST_F(AppDelegateTest, TheStartJoinsTheBackupListAndTheFileBrowserToTheController) {
  addJob("Documents");
  addJob("Pictures");
  store(SStoredWindow{.selected = 2});
  // The maker's server of this installation is where the report store sends.
  const std::string makerFolder = m_system.root() + "/etc/tessaly";
  std::filesystem::create_directories(makerFolder);
  ASSERT_TRUE(testsupport::writeFileBytes(makerFolder + "/maker.conf", "host = reports.example:8443\ntls=off\n"));
  ASSERT_EQ(chmod((makerFolder + "/maker.conf").c_str(), 0644), 0);
  {
    AppDelegate& delegate = start();
    EXPECT_EQ(delegate.backupList()->m_submitReport.m_makerHost, "reports.example:8443");
    EXPECT_FALSE(delegate.backupList()->m_submitReport.m_makerTls);
    ASSERT_NE(delegate.m_backupListController, nullptr);
    ASSERT_NE(delegate.m_fileBrowser, nullptr);
    BackupList& list = *delegate.m_backupListController;
    FileSystem& browser = *delegate.m_fileBrowser;
    CDPBackupList& controller = *delegate.backupList();
    EXPECT_EQ(BackupList::backupList(), &controller);
    EXPECT_EQ(controller.m_pWindow, static_cast<IBackupListWindow*>(&list));
    EXPECT_EQ(list.m_pFileBrowser, static_cast<IBackupListWindow*>(&browser));
    EXPECT_EQ(delegate.m_guiCommand.owner, static_cast<IOwnerView*>(&browser));
    // The storage set-up dialog, wherever it is shown from, registers with the same controller.
    {
      auto dialog = std::make_shared<SetBackupFolderDelegate>();
      ASSERT_TRUE(loadNibNamed("backup", dialog.get(), nullptr));
      EXPECT_EQ(dialog->m_delegate.m_pbackupList, &controller);
      releaseNibsOfOwner(dialog.get());
    }

    // The list shows the jobs under this computer's header, the stored row selected.
    ui::OutlineView& jobs = *list.m_jobsView;
    std::vector<std::string> rows;
    for (int32_t row = 0; row < jobs.numberOfRows(); ++row)
      rows.push_back(list.objectValue(jobs, *jobs.tableColumns().front(), jobs.itemAtRow(row)));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], "Documents");
    EXPECT_EQ(rows[2], "Pictures");
    EXPECT_EQ(jobs.selectedRow(), 2);
    // A window call the list does not handle reaches the browser's log.
    controller.m_pWindow->updateLog(TString("Backup started\n"));
    EXPECT_EQ(browser.m_textLog->string(), "Backup started\n");

    // The list's mode reaches the right part; a mode out of range changes nothing.
    struct SMode {
      int32_t mode;
      bool tree, gettingInformation, notAvailable, rightPart;
    } modes[] = {{1, false, true, false, true}, {2, false, false, true, true}, {3, false, false, false, false},
                 {7, false, false, false, false}, {0, true, false, false, true}};
    ASSERT_TRUE(list.m_setRightPartMode);
    for (const SMode& m : modes) {
      SCOPED_TRACE(m.mode);
      list.m_setRightPartMode(m.mode);
      EXPECT_EQ(!delegate.m_outlineHolderView->isHidden(), m.tree);
      EXPECT_EQ(!delegate.m_gettingInformation->isHidden(), m.gettingInformation);
      EXPECT_EQ(!delegate.m_notAvailable->isHidden(), m.notAvailable);
      EXPECT_EQ(!delegate.m_mainView->isHidden(), m.rightPart);
    }
  }
  end();
  // The controller went with the delegate: the list no longer hands it out, nor a new set-up dialog.
  EXPECT_EQ(BackupList::backupList(), nullptr);
  auto dialog = std::make_shared<SetBackupFolderDelegate>();
  ASSERT_TRUE(loadNibNamed("backup", dialog.get(), nullptr));
  EXPECT_EQ(dialog->m_delegate.m_pbackupList, nullptr);
  releaseNibsOfOwner(dialog.get());
}

// The update check's progress is the "progress" layout's sheet over the main window, one at a time;
// it never ends a password sheet that stands there, and nothing new shows once the end has begun.
TEST_F(AppDelegateTest, TheUpdateProgressIsTheProgressLayoutsSheet) {
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  auto& port = dynamic_cast<ProgressSheetPort&>(delegate.port());
  const size_t windowsBefore = ui().m_app.windows().size();
  std::atomic<int> step{0};
  CTyEvent checked;
  std::thread check([&] {
    delegate.port().showProgress(TString("Please wait while the new version is downloading."));
    delegate.port().showProgress(TString("Installing"));
    step = 1;
    checked.wait(60);
    delegate.port().stopProgress();
    step = 2;
  });
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return step >= 1; }, 30));
  ASSERT_NE(port.sheet(), nullptr);
  EXPECT_EQ(delegate.m_mainWindow->attachedSheet(), port.sheet()->m_window);
  EXPECT_EQ(port.sheet()->m_text->stringValue(), "Installing");
  EXPECT_EQ(ui().m_app.windows().size(), windowsBefore + 1);
  checked.set();
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return step >= 2; }, 30));
  check.join();
  EXPECT_EQ(port.sheet(), nullptr);
  EXPECT_EQ(delegate.m_mainWindow->attachedSheet(), nullptr);

  // Under the password sheet the progress stands alone and the password sheet keeps its question.
  bool passwordSheetKept = false, progressAlone = false;
  ui().m_driver.onModal([&](ui::Window& sheet) {
    delegate.port().showProgress(TString("Please wait"));
    passwordSheetKept = delegate.m_mainWindow->attachedSheet() == &sheet && sheet.isVisible();
    progressAlone = port.sheet() && !port.sheet()->m_window->sheetParent() && port.sheet()->m_window->isVisible();
    delegate.port().stopProgress();
    ui().m_driver.click(ui::TestDriver::find(sheet, "cancel"));
  });
  std::atomic<bool> answered{false};
  std::thread engine([&] {
    TString password("before");
    EXPECT_FALSE(delegate.applicationFeedback().requestStoragePassword(TString("/Volumes/Backup/store"), password));
    answered = true;
  });
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return answered.load(); }, 30));
  engine.join();
  EXPECT_TRUE(passwordSheetKept);
  EXPECT_TRUE(progressAlone);
  EXPECT_EQ(port.sheet(), nullptr);

  ui().m_app.terminate(nullptr);
  delegate.port().showProgress(TString("too late"));
  EXPECT_EQ(port.sheet(), nullptr);
  EXPECT_TRUE(ui().m_driver.failures().empty());
}

// The update check's notice: the checking thread goes on at once, the box comes up on the main thread
// with the caption and text as given (markup kept as text), one box per notice, none once the end
// has begun.
TEST_F(AppDelegateTest, TheUpdateNoticeIsAMessageBoxThatDoesNotHoldTheCheck) {
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  const TString caption("cannot download version file");
  const TString message("cannot download version file: <b>refused</b> & \"closed\"");
  // Nothing on the main thread runs meanwhile, so a notice that waited for its box would not return.
  auto posted = std::async(std::launch::async, [&] { delegate.port().showNotice(caption, message); });
  ASSERT_EQ(posted.wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the notice held the checking thread until its box was answered";
  std::vector<std::string> seen;
  ui().m_driver.expectAlert(text(caption), 1, &seen);
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return ui().m_driver.pendingHandlers() == 0; }, 30))
      << "no box came up for the notice";
  ui().m_app.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::string>{text(caption), text(message)}));
  EXPECT_EQ(ui().m_app.modalDepth(), 0);

  ui().m_app.terminate(nullptr);
  std::thread late([&] { delegate.port().showNotice(TString("too late"), TString("too late")); });
  late.join();
  ui().m_app.runUntilIdle();
  EXPECT_EQ(ui().m_app.modalDepth(), 0);
  EXPECT_EQ(ui().m_driver.failures(), std::vector<std::string>{}) << "a box came up after the end began";
}

// The password sheet: the engine thread waits until the user has answered; OK with an empty field is
// an answer; Cancel leaves the password as it was.
TEST_F(AppDelegateTest, ThePasswordSheetBlocksTheEngineThreadUntilAnswered) {
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  struct SCase {
    const char* typed;
    bool ok;
    bool answer;
    const char* password;
  } cases[] = {
      {"s3cret", true, true, "s3cret"},
      {"", true, true, ""},
      {"typed", false, false, "before"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.typed);
    std::atomic<bool> returned{false};
    bool answer = false;
    TString password("before");
    bool blockedWhileShown = false;
    std::string question;
    bool secure = false;
    ui().m_driver.onModal([&](ui::Window& sheet) {
      blockedWhileShown = !returned;
      EXPECT_EQ(sheet.sheetParent(), delegate.m_mainWindow);
      auto* label = dynamic_cast<ui::TextField*>(ui::TestDriver::find(sheet, "requestText"));
      auto* field = dynamic_cast<ui::TextField*>(ui::TestDriver::find(sheet, "password"));
      ASSERT_TRUE(label && field);
      question = label->stringValue();
      secure = field->isSecure();
      ui().m_driver.type(field, c.typed);
      ui().m_driver.click(ui::TestDriver::find(sheet, c.ok ? "ok" : "cancel"));
    });
    std::thread engine([&] {
      answer = delegate.applicationFeedback().requestStoragePassword(TString("/Volumes/Backup/store"), password);
      returned = true;
    });
    ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return returned.load(); }, 30));
    engine.join();
    EXPECT_TRUE(blockedWhileShown);
    EXPECT_TRUE(secure);
    EXPECT_EQ(question,
              "Please enter the password for backup storage /Volumes/Backup/store. The password provided is not valid.");
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(text(password), c.password);
    EXPECT_EQ(delegate.m_mainWindow->attachedSheet(), nullptr);
  }
  EXPECT_TRUE(ui().m_driver.failures().empty());
}

// The other hand-backs: the running job's settings are copied before its thread goes on; the menu-bar
// item without a running job; and hand-backs with the window closed or while the application ends.
TEST_F(AppDelegateTest, HandBacksWaitForTheirWorkAndSurviveAClosedWindowAndTheEnd) {
  CBackupOutward& job = addJob("Documents");
  store(SStoredWindow{});
  AppDelegate& delegate = start();

  job.m_name = TString("Documents renamed");
  std::atomic<bool> returned{false};
  std::string copied;
  std::thread engine([&] {
    delegate.applicationFeedback().updateRunningBackup(&job.m_engine, &job);
    copied = text(job.m_engine.m_name);  // read on the engine thread once the hand-back returned
    returned = true;
  });
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return returned.load(); }, 30));
  engine.join();
  EXPECT_EQ(copied, "Documents renamed");

  std::vector<std::string> tray;
  delegate.m_onTrayInterface = [&](const TString& name, int32_t state) {
    tray.push_back(std::to_string(state) + ":" + text(name));
  };
  std::thread reporter([&] { delegate.m_trayFeedback.updateInterface(TString("anything")); });
  reporter.join();
  ui().m_app.runUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"0:"}), tray);
  // The start put the menu-bar item up; with nothing running it offers to start the backups.
  ui::StatusItem* corner = ui().m_app.statusItem();
  ASSERT_NE(corner, nullptr);
  ASSERT_NE(corner->menu(), nullptr);
  ASSERT_FALSE(corner->menu()->m_items.empty());
  EXPECT_EQ(corner->menu()->m_items.front()->m_title, "Start backups");

  // The window closed: the password sheet comes up on its own and still answers.
  delegate.m_mainWindow->close();
  ui().m_driver.onModal([&](ui::Window& sheet) {
    EXPECT_EQ(sheet.sheetParent(), nullptr);
    ui().m_driver.type(ui::TestDriver::find(sheet, "password"), "pw");
    ui().m_driver.click(ui::TestDriver::find(sheet, "ok"));
  });
  returned = false;
  TString password;
  bool answer = false;
  std::thread asker([&] {
    answer = delegate.applicationFeedback().requestStoragePassword(TString("store"), password);
    returned = true;
  });
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return returned.load(); }, 30));
  asker.join();
  EXPECT_TRUE(answer);
  EXPECT_EQ(text(password), "pw");

  // While the application ends: no sheet, a declined answer, and no crash for the others.
  ui().m_app.terminate(nullptr);
  returned = false;
  password = TString("kept");
  std::thread late([&] {
    answer = delegate.applicationFeedback().requestStoragePassword(TString("store"), password);
    delegate.applicationFeedback().runEnding();  // a run's end, as the runs report it
    delegate.applicationFeedback().runNext();
    delegate.m_trayFeedback.updateInterface(TString("late"));
    delegate.applicationFeedback().updateRunningBackup(&job.m_engine, &job);
    returned = true;
  });
  ASSERT_TRUE(shelltest::runUntil(ui().m_app, [&] { return returned.load(); }, 30));
  late.join();
  EXPECT_FALSE(answer);
  EXPECT_EQ(text(password), "kept");
  delegate.finishTermination();
  EXPECT_EQ(ui().m_app.statusItem(), nullptr) << "the menu-bar item is taken down at the end";
  EXPECT_TRUE(ui().m_driver.failures().empty());
}

// A restore that ends while the application terminates: its open, its folder shown and its failure
// box are all dropped, with no crash; the same open before the end reaches the opener.
TEST_F(AppDelegateTest, ARestoresEndArrivingDuringTheEndOpensAndShowsNothing) {
  testsupport::CDesktopSession desktop;
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record());
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  // The opener is waited for on the system's clock, so each open has ended when its hand-back returns
  // (on the fixture's virtual clock the wait would give up at once, leaving the opener running).
  struct SSystemClock {
    platform::CTimeSource* kept = platform::setProcessTime(nullptr);
    ~SSystemClock() { platform::setProcessTime(kept); }
  } systemClock;
  const EErrorCode success;
  EErrorCode failure;
  failure.setFailure("storage is gone");
  // Runs the actions as a restore's operation thread does, then waits until the main thread has taken
  // everything they handed it.
  auto restoreEnds = [&](const char* name) {
    const TString path(("/restored/" + std::string(name)).c_str());
    std::thread job([&] {
      (new COpenPathAction(path, &delegate.m_guiCommand))->run(success);
      (new CSelectInFileViewerAction(path, &delegate.m_guiCommand))->run(success);
      (new COpenPathAction(path, &delegate.m_guiCommand))->run(failure);
    });
    job.join();
    bool handled = false;
    postToMainThread([&] { handled = true; });
    return shelltest::runUntil(ui().m_app, [&] { return handled; }, 60);
  };

  ui().m_driver.expectAlert("cannot restore", 1);
  ASSERT_TRUE(restoreEnds("before.txt"));
  EXPECT_EQ(opener.recordedArguments().size(), 4u) << "the open and the folder before the end";
  EXPECT_EQ(ui().m_driver.pendingHandlers(), 0u) << "no box for the failure before the end";

  ui().m_app.terminate(nullptr);
  ASSERT_TRUE(restoreEnds("after.txt")) << "the main thread stopped taking work";
  ui().m_app.runUntilIdle();
  const std::vector<std::string> opened = opener.recordedArguments();
  EXPECT_EQ(opened.size(), 4u) << (opened.empty() ? "" : opened.back());
  for (const std::string& line : opened) EXPECT_EQ(line.find("after.txt"), std::string::npos) << line;
  EXPECT_EQ(ui().m_app.modalDepth(), 0);
  EXPECT_EQ(ui().m_driver.failures(), std::vector<std::string>{}) << "a box came up after the end began";
}

// Another instance's request to quit ends the application; one carrying this process's own id does not.
TEST_F(AppDelegateTest, AShutDownRequestWithOurOwnIdIsIgnored) {
  store(SStoredWindow{});
  AppDelegate& delegate = start();
  delegate.shutDownRequest(std::to_string(getpid()));
  EXPECT_FALSE(ui().m_app.isTerminating());
  delegate.shutDownRequest(std::to_string(getpid() + 1));
  EXPECT_TRUE(ui().m_app.isTerminating());
  EXPECT_EQ(ui().m_driver.terminations(), 1);
}

}  // namespace

namespace {

// The start removes the bundle a self-update moved aside beside the running one.
TEST_F(AppDelegateTest, TheStartRemovesTheBundleAnUpdateLeftBesideIt) {
  testsupport::CTempFolder applications;
  std::filesystem::create_directories(applications.sub("Tessaly.app/Contents"));
  std::filesystem::create_directories(applications.sub("Tessaly.old.app/Contents/MacOS"));
  ASSERT_TRUE(testsupport::writeFileBytes(applications.sub("Tessaly.old.app/Contents/MacOS/Tessaly"), "old"));
  platform::setMainBundlePath(applications.sub("Tessaly.app"));
  store(SStoredWindow{});
  start();
  platform::setMainBundlePath("");
  EXPECT_FALSE(std::filesystem::exists(applications.sub("Tessaly.old.app")));
  EXPECT_TRUE(std::filesystem::exists(applications.sub("Tessaly.app/Contents")));
}

}  // namespace
