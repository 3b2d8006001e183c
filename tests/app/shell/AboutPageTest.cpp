// The About panel and the removal's question on the window page in a real browser, over the main window
// started as the program starts it: "About Tessaly" from the menu bar shows the panel with its sign,
// name and version, and its close box takes it away; "Remove Tessaly…" chosen with Option held asks
// about the computer's shared settings too, and "Cancel" starts nothing. Both are kept as screenshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/ui/AboutPanel.h"
#include "engine/kit/engineversion.h"
#include "tests/app/services/RecordingStartServices.h"
#include "tests/app/shell/StartedMainWindow.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

TEST(AboutPageTest, ChromiumShowsTheAboutPanelAndTheOptionUninstallQuestion) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CRedirectedSystem system;
  testsupport::SWebFixture web;
  testsupport::CTempFolder profile;
  testsupport::CRecordingStartServices services;
  shelltest::SStartedMainWindow window;
  window.m_delegate->m_startServices = &services;
  ASSERT_NO_FATAL_FAILURE(window.launch());

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  web.runWhile([&] {
    run = testsupport::runPlaywrightScript(
        testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/about.js"), profile.path(),
        {"ENTRY=" + web.m_web.entryAddress(), "SHOTS=" + shots, std::string("VERSION=Version ") + kEngineVersion}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(ui::AboutPanel::current(), nullptr);
  EXPECT_TRUE(services.calls.empty());
  for (const char* shot : {"about.png", "uninstall-question.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  window.end(web);
}

}  // namespace
