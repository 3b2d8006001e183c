// The consent sheet and the exclude-files sheet in a real browser (consentsheets.js): the countdown
// moving, a grant whose browser cannot start keeping the sheet open with its reason, the close box
// ending the sheet without consent, and the exclude sheet's boxes answered as the page left them.
// Screenshots "consent-countdown.png", "consent-failed.png" and "exclude-sheet.png".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/services/storagekinds.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/FileSystem.h"
#include "app/ui/Layout.h"
#include "filesystem/createFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

TEST(ConsentSheetsPageTest, ChromiumShowsTheCountdownTheFailedGrantAndTheExcludeSheet) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CRedirectedSystem redirect;
  testsupport::CTempFolder profile;
  EErrorCode status;
  registerStorageKinds(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, "exit 3\n");

  testsupport::SWebFixture f;
  auto delegate = std::make_shared<AppDelegate>();
  auto browser = std::make_shared<FileSystem>();
  bool granted = true, cache = false, logs = false, system = false, trash = true, answered = false;
  TString user("kept"), password("kept");
  // A script that stopped early has the consent sheet's run ended for it: no exclude sheet follows
  // that nobody would answer, so the test reports the script's output instead of waiting for ever.
  std::atomic<bool> scriptEnded{false};
  f.m_app.performOnMain(
      [&] {
        AskAccessParam param;
        param.m_path = TString("drp://dropbox/Backups");
        param.m_text = TString("Your <Dropbox> storage needs your consent again");
        param.m_puserName = &user;
        param.m_puserPassword = &password;
        param.m_result = &granted;
        delegate->askAccess(param);
        if (!scriptEnded.load()) answered = browser->showExcludeFiles(cache, logs, system, trash);
      },
      false);

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/shell/consentsheets.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 180);
    scriptEnded = true;
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_FALSE(granted);
  EXPECT_EQ(user, "kept");
  EXPECT_EQ(password, "kept");
  EXPECT_TRUE(answered);
  EXPECT_TRUE(cache && logs && system);
  EXPECT_FALSE(trash);
  struct stat info;
  for (const char* name : {"consent-countdown.png", "consent-failed.png", "exclude-sheet.png"})
    EXPECT_EQ(stat((shots + "/" + name).c_str(), &info), 0) << name;
  f.m_web.stop();
  releaseNibsOfOwner(delegate.get());
  releaseNibsOfOwner(browser.get());
  for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
    registerFileSystemFactory(scheme, nullptr);
}

}  // namespace
