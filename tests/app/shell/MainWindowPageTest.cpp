// The main window in a real browser, started as the program starts it, over the real engine: the
// window sits below the page's menu bar, a backup started by its action ends with its status shown,
// the log drawer opens under the window with the run's log and the toolbar item reads "Hide log", and
// the password sheet an engine thread waits on shows on the page (again after a reload) and its answer
// reaches that thread, while the typed password never reaches the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/shell/AppDelegate.h"
#include "app/shell/FileSystem.h"
#include "app/ui/Layout.h"
#include "engine/controller/CDPBackupList.h"
#include "foundation/CTyEvent.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/WebFixture.h"

namespace {

class MainWindowPageTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    // The end runs as the program's does: termination ends the loop, not the process.
    m_web.m_app.setExitFunction([](int32_t) {});
    m_list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
    m_list.m_fileSystem = CLocalFileSystem::instance();
    m_delegate = std::make_shared<AppDelegate>();
    m_delegate->backupList()->m_pLocalList = &m_list;
    m_delegate->m_startUpdateCheck = [](bool) {};
    m_delegate->applicationWillFinishLaunching(nullptr);
    ASSERT_NE(m_delegate->m_mainWindow, nullptr);
  }
  void TearDown() override {
    if (m_delegate) {
      m_web.m_app.terminate(nullptr);
      m_delegate->finishTermination();
      m_delegate.reset();
    }
    EngineJobFixture::TearDown();
  }

  testsupport::SWebFixture m_web;
  std::shared_ptr<AppDelegate> m_delegate;
};

TEST_F(MainWindowPageTest, ChromiumShowsTheWindowARunItsLogAndThePasswordSheet) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CTempFolder profile;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);

  // Once the backup has ended and the log drawer is out, an engine thread asks for a storage password
  // and waits for the answer, as a run does.
  AppDelegate& delegate = *m_delegate;
  CTyEvent askNow;
  std::atomic<bool> asked{false}, answered{false}, answer{false};
  TString password("before");
  // The person's selection of the job starts its backup through the window's action (the file
  // browser's "backup:", as the menu sends it).
  bool backupAsked = false;
  const int observer = m_web.m_app.addTurnObserver([&] {
    if (!backupAsked && delegate.backupList()->m_selectedBackup && job().m_workState == work_nothing &&
        job().m_scheduledWork == schedule_nothing) {
      backupAsked = true;
      m_web.m_app.performOnMain([&delegate] { delegate.m_fileBrowser->backup(nullptr); }, false);
    }
    if (asked || !backupAsked || !delegate.m_logWindowDrawer || delegate.m_logWindowDrawer->state() != ui::kDrawerOpen)
      return;
    if (job().m_workState != work_nothing || job().m_scheduledWork != schedule_nothing) return;
    asked = true;
    askNow.set();
  });
  std::thread engine([&] {
    if (!askNow.wait(300)) return;
    answer = delegate.applicationFeedback().requestStoragePassword(TString(m_storage.path().c_str()), password);
    answered = true;
  });
  testsupport::SScriptRun run;
  m_web.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/shell/mainwindow.js"), profile.path(),
                                           {"ENTRY=" + m_web.m_web.entryAddress(), "SHOTS=" + shots}, 300);
  });
  m_web.m_app.removeTurnObserver(observer);
  askNow.set();  // a script that failed before the sheet leaves no thread waiting
  // A sheet the script left up is answered by the end.
  m_web.m_app.terminate(nullptr);
  shelltest::runUntil(m_web.m_app, [&] { return answered.load() || !asked.load(); }, 30);
  engine.join();
  EXPECT_EQ(run.m_status, 0) << run.m_output;

  EXPECT_EQ(job().m_lastStatus.m_level, 0) << job().m_lastStatus.m_message.c_str();
  EXPECT_EQ(storedGenerations().size(), 2u);  // the start's first backup and the action's
  EXPECT_TRUE(answer.load());
  EXPECT_EQ(shelltest::text(password), "s3cret-typed");
  for (const char* shot : {"mainwindow-job.png", "mainwindow-log.png", "mainwindow-password.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
