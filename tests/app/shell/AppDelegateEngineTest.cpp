// The application delegate over the real engine: a backup started by the main window's action (the
// file browser's "backup:", which the menu sends) runs on the job's own thread, and its end shows in
// the window: the list's status line, the run's log, a generation in the storage. A run that ends
// while the window is closed shows the same once the window is back.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/AppDelegate.h"
#include "app/shell/BackupList.h"
#include "app/shell/FileSystem.h"
#include "app/ui/Controls.h"
#include "app/ui/Menu.h"
#include "app/ui/StatusItem.h"
#include "engine/controller/CDPBackupList.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"

namespace {

class AppDelegateEngineTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    m_list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_delegate = std::make_shared<AppDelegate>();
    m_delegate->backupList()->m_pLocalList = &m_list;
    m_delegate->m_startUpdateCheck = [](bool) {};
    m_delegate->applicationWillFinishLaunching(nullptr);
    m_ui.m_app.runUntilIdle();
  }
  void TearDown() override {
    m_ui.m_app.terminate(nullptr);
    m_delegate->finishTermination();
    m_delegate.reset();
    EngineJobFixture::TearDown();
  }

  uitest::SUiFixture m_ui;
  std::shared_ptr<AppDelegate> m_delegate;
};

TEST_F(AppDelegateEngineTest, ABackupFromTheWindowsActionEndsWithItsStatusShown) {
  AppDelegate& delegate = *m_delegate;
  ASSERT_NE(delegate.m_fileBrowser, nullptr);
  ASSERT_NE(delegate.m_backupListController, nullptr);
  BackupList& list = *delegate.m_backupListController;
  // The new job's first backup, which the start's scheduler pass began, ends first.
  const auto idle = [this] { return job().m_workState == work_nothing && job().m_scheduledWork == schedule_nothing; };
  ASSERT_TRUE(shelltest::runUntil(m_ui.m_app, idle, 120));
  const size_t generations = storedGenerations().size();
  delegate.backupList()->selectBackup(1, -1);  // row 0 is this computer's header
  ASSERT_EQ(delegate.backupList()->m_selectedBackup, &job());
  ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/new.txt"), "new"));

  delegate.m_fileBrowser->backup(nullptr);
  EXPECT_FALSE(idle());
  ASSERT_TRUE(shelltest::runUntil(m_ui.m_app, idle, 120));
  // The run's last hand-backs reach the window; they may still be on their way when the job is idle.
  shelltest::runUntil(m_ui.m_app, [&] { return list.m_bstopButton->isHidden(); }, 60);
  m_ui.m_app.runUntilIdle();

  EXPECT_EQ(job().m_lastStatus.m_level, 0) << job().m_lastStatus.m_message.c_str();
  EXPECT_EQ(storedGenerations().size(), generations + 1);
  // The activity lines show how the run ended, and the stop button is gone.
  std::string shown;
  for (ui::TextField* line : {list.m_backupActivityLine1, list.m_backupActivityLine2, list.m_backupActivityLine3})
    if (!line->isHidden()) shown += line->stringValue() + "\n";
  EXPECT_FALSE(shown.empty());
  EXPECT_EQ(shown.find("stopped"), std::string::npos) << shown;
  const std::string log = delegate.m_fileBrowser->m_textLog->string();
  EXPECT_NE(log.find("=== Backup"), std::string::npos) << log;
  EXPECT_TRUE(list.m_bstopButton->isHidden());
  EXPECT_TRUE(m_ui.m_driver.failures().empty());
}

// The window is closed by its close box, and the menu-bar item's "Start backups" runs the job: the
// run's hand-backs (log lines, progress, its end) arrive with no window on screen. Once the window is
// shown again (the port's first update step, from another thread, as the update check calls it) it
// shows the run's log and how it ended.
TEST_F(AppDelegateEngineTest, ARunThatEndsWhileTheWindowIsClosedShowsWhenItOpens) {
  AppDelegate& delegate = *m_delegate;
  ASSERT_NE(delegate.m_mainWindow, nullptr);
  ASSERT_NE(delegate.m_backupListController, nullptr);
  BackupList& list = *delegate.m_backupListController;
  const auto idle = [this] { return job().m_workState == work_nothing && job().m_scheduledWork == schedule_nothing; };
  ASSERT_TRUE(shelltest::runUntil(m_ui.m_app, idle, 120)) << "the start's first backup did not end";
  // Its last hand-back (the menu-bar item offering "Start backups" again) may still be on its way.
  const auto startOffered = [this] {
    ui::StatusItem* item = m_ui.m_app.statusItem();
    return item && item->menu() && !item->menu()->m_items.empty() &&
           item->menu()->m_items.front()->m_title == "Start backups";
  };
  ASSERT_TRUE(shelltest::runUntil(m_ui.m_app, startOffered, 60)) << "the menu-bar item still offers to stop";
  const size_t generations = storedGenerations().size();
  ASSERT_TRUE(m_ui.m_driver.close(*delegate.m_mainWindow));
  ASSERT_FALSE(delegate.m_mainWindow->isVisible());
  delegate.m_fileBrowser->m_textLog->setString("");
  ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/new.txt"), "new"));

  ui::StatusItem* corner = m_ui.m_app.statusItem();
  ASSERT_TRUE(corner && corner->menu() && !corner->menu()->m_items.empty());
  ui::MenuItem& start = *corner->menu()->m_items.front();
  ASSERT_EQ(start.m_title, "Start backups");
  ASSERT_TRUE(m_ui.m_driver.clickMenuItem(start));
  EXPECT_FALSE(idle()) << "the menu-bar item started nothing";
  ASSERT_TRUE(shelltest::runUntil(m_ui.m_app, idle, 120)) << "work state " << int(job().m_workState);
  shelltest::runUntil(m_ui.m_app, [&] { return list.m_bstopButton->isHidden(); }, 60);
  m_ui.m_app.runUntilIdle();
  EXPECT_FALSE(delegate.m_mainWindow->isVisible());
  ASSERT_EQ(job().m_lastStatus.m_level, 0) << job().m_lastStatus.m_message.c_str();
  ASSERT_EQ(storedGenerations().size(), generations + 1);

  std::atomic<bool> shown{false};
  std::thread check([&] {
    delegate.port().showApplication();  // waits until the main thread has shown the window
    shown = true;
  });
  const bool returned = shelltest::runUntil(m_ui.m_app, [&] { return shown.load(); }, 60);
  check.join();
  ASSERT_TRUE(returned) << "showApplication did not return";
  EXPECT_TRUE(delegate.m_mainWindow->isVisible());
  m_ui.m_app.runUntilIdle();
  std::string shown_lines;
  for (ui::TextField* line : {list.m_backupActivityLine1, list.m_backupActivityLine2, list.m_backupActivityLine3})
    if (!line->isHidden()) shown_lines += line->stringValue() + "\n";
  EXPECT_FALSE(shown_lines.empty());
  EXPECT_EQ(shown_lines.find("stopped"), std::string::npos) << shown_lines;
  EXPECT_TRUE(list.m_bstopButton->isHidden());
  const std::string log = delegate.m_fileBrowser->m_textLog->string();
  EXPECT_NE(log.find("=== Backup"), std::string::npos) << log;
  EXPECT_TRUE(m_ui.m_driver.failures().empty());
}

}  // namespace
