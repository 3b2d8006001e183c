// The application's commands in a real browser, on the main window started as the program starts it:
// the preferences open from the menu bar, start at login, a limit and the log level are changed there
// and take effect while the window is still open; closing it ends its modal run; "Show log" from the
// View menu opens the log drawer and the toolbar item follows. Both windows are kept as screenshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/services/sessionservices.h"
#include "net/SBandwidthThrottle.h"
#include "tests/app/shell/LoginSessionFixture.h"
#include "tests/app/shell/StartedMainWindow.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

TEST(PreferencesPageTest, ChromiumChangesThePreferencesAndOpensTheLogDrawer) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CRedirectedSystem system;
  shelltest::CLoginSession session;
  testsupport::SWebFixture web;
  testsupport::CTempFolder profile;
  const uint32_t oldLevel = interfaceLogLevel.load();
  shelltest::SStartedMainWindow window;
  window.m_local.m_jobs.addTail()->m_element.m_name = TString("Documents");
  ASSERT_NO_FATAL_FAILURE(window.launch());

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  web.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/shell/preferences.js"), profile.path(),
                                           {"ENTRY=" + web.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_NE(findLoginItems(false), -1);
  EXPECT_EQ(window.m_delegate->m_appSettings.m_limitUpload, 500);
  EXPECT_EQ(bandwidthThrottle().m_limit[SBandwidthThrottle::directionSend].load(), 500);
  EXPECT_EQ(interfaceLogLevel.load(), 3u);
  EXPECT_EQ(window.m_delegate->m_logWindowDrawer->state(), ui::kDrawerOpen);
  for (const char* shot : {"preferences.png", "preferences-log.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  window.end(web);
  interfaceLogLevel = oldLevel;
  setBandwidthLimits(0, 0);
}

}  // namespace
