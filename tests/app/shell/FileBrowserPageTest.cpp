// The file browser on the window page in a real browser, over the real engine: the tree with its five
// columns and a mixed box, names that look like markup drawn as text, the search field narrowing the
// rows, a folder ticked off whose rule reaches jobs.settings, a running backup's log growing by appends
// (a line with markup among them), and the version pop-up showing a stored version's tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/WebFrontEnd.h"
#include "foundation/storageurl.h"
#include "tests/app/shell/FileBrowserFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"

namespace {

using shelltest::FileBrowserFixture;
using shelltest::text;

const char* const kMarkupName = "<img src=x onerror=alert(1)>";
const char* const kQuotedName = "say \"hi\" & <b>.txt";
const char* const kMarkupLine = "<script>alert(2)</script> \"copied\" & <b>done</b>";

class FileBrowserPageTest : public FileBrowserFixture {
 protected:
  void SetUp() override {
    FileBrowserFixture::SetUp();
    ASSERT_TRUE(testsupport::writeFileBytes(sourcePath(kMarkupName), "markup"));
    ASSERT_TRUE(testsupport::writeFileBytes(sourcePath(kQuotedName), "quoted"));
    ASSERT_EQ(0, mkdir(sourcePath("photos").c_str(), 0755));
    ASSERT_TRUE(testsupport::writeFileBytes(sourcePath("photos/p.png"), "p"));
    EErrorCode status;
    m_web.start(0, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  void TearDown() override {
    m_web.stop();
    FileBrowserFixture::TearDown();
  }

  // Runs the loop on this (the main) thread while the script runs on another. The loop's clock is
  // virtual: a third thread moves it on with real time, so the log's 0.4 s refresh comes as it would,
  // and reports one line with markup, as an engine thread does, once the backup is under way.
  testsupport::SScriptRun runScript(const std::vector<std::string>& environment) {
    testsupport::CTempFolder profile;
    testsupport::SScriptRun run;
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread clock([&] {
      bool reported = false;
      auto last = std::chrono::steady_clock::now();
      std::unique_lock<std::mutex> guard(lock);
      while (!wake.wait_for(guard, std::chrono::milliseconds(50), [&] { return done; })) {
        const auto now = std::chrono::steady_clock::now();
        m_clock.advanceMicroseconds(std::chrono::duration_cast<std::chrono::microseconds>(now - last).count());
        last = now;
        if (!reported && job().m_workState.load() == work_working) {
          m_userFeedback.message(0, false, TString(kMarkupLine));
          reported = true;
        }
        m_app.performOnMain([] {}, false);
      }
    });
    std::thread script([&] {
      run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                             testsupport::sourcePath("tests/app/shell/filebrowser.js"), profile.path(),
                                             environment, 400);
      m_app.performOnMain(
          [this] {
            m_app.abortModal();
            m_app.stop();
          },
          false);
    });
    m_app.run();
    script.join();
    {
      std::lock_guard<std::mutex> guard(lock);
      done = true;
    }
    wake.notify_all();
    clock.join();
    return run;
  }

  ui::WebFrontEnd m_web{m_app};
};

TEST_F(FileBrowserPageTest, ChromiumShowsTheTreeSearchesTicksAFolderFollowsTheLogAndShowsAVersion) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  // "docs" is backed up but for one file in it: its box and the top row's are mixed.
  {
    array<TString> excludes;
    excludes.add(TString(sourcePath("docs/b.txt").c_str()));
    job().m_backupSelection.m_exclude.setPaths(excludes);
  }
  selectJob();
  showSource();
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  TString settings = m_list.m_location;
  ASSERT_TRUE(normalizeStoragePath(settings));
  const testsupport::SScriptRun run =
      runScript({"ENTRY=" + m_web.entryAddress(), "SHOTS=" + shots, "SETTINGS=" + text(settings),
                 "PHOTOS=" + sourcePath("photos"), "MARKUP_NAME=" + std::string(kMarkupName),
                 "QUOTED_NAME=" + std::string(kQuotedName), "MARKUP_LINE=" + std::string(kMarkupLine)});
  EXPECT_EQ(run.m_status, 0) << run.m_output;

  // The folder ticked off on the page is excluded in the saved job list, the rest as it was.
  CBackupList saved;
  saved.m_fileSystem = CLocalFileSystem::instance();
  saved.m_location = m_list.m_location;
  EErrorCode status;
  saved.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CBackupOutward* found = saved.backupWithName(TString("Documents"), status);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(rules(found->m_backupSelection.m_exclude),
            (std::vector<std::string>{sourcePath("docs/b.txt"), sourcePath("photos")}));
  for (const char* shot : {"filebrowser-tree.png", "filebrowser-search.png", "filebrowser-log.png",
                           "filebrowser-version.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
