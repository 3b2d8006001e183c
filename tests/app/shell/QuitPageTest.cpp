// The application menu in a real browser: "Quit Tessaly" stands in the page's "Tessaly" menu, and a
// click on it ends the application through its termination (the window's settings written, the
// program's loop ended). A screenshot of the open menu is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/shell/AppDelegate.h"
#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

TEST(QuitPageTest, ChromiumQuitsTheApplicationFromItsMenu) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CRedirectedSystem system;
  testsupport::SWebFixture web;
  int32_t exits = 0;
  web.m_app.setExitFunction([&](int32_t) { ++exits; });
  CBackupList local;
  local.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
  local.m_fileSystem = CLocalFileSystem::instance();
  auto delegate = std::make_shared<AppDelegate>();
  delegate->backupList()->m_pLocalList = &local;
  delegate->m_startUpdateCheck = [](bool) {};
  delegate->applicationWillFinishLaunching(nullptr);
  ASSERT_NE(delegate->m_mainWindow, nullptr);
  delegate->m_mainWindow->setFrame(ui::Rect{140, 150, 900, 520});

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  web.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/quit.js"),
                                           profile.path(), {"ENTRY=" + web.m_web.entryAddress(), "SHOTS=" + shots},
                                           240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_TRUE(web.m_app.isTerminating());
  EXPECT_EQ(exits, 1);
  // The end wrote the window's frame.
  CAppSettings settings;
  EErrorCode status;
  settings.load(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(settings.m_gui.m_mainWindow.m_wight, 900);
  struct stat info;
  EXPECT_EQ(stat((shots + "/mainwindow-menu-quit.png").c_str(), &info), 0);
  web.m_web.stop();
  delegate->finishTermination();
}

}  // namespace
