// What the file browser does after a restore: the restored file is opened, or its folder shown, through
// the opener tool on the main thread where a desktop session exists; a failed restore is told in the
// "cannot restore" box.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/shell/COpenPathAction.h"
#include "app/shell/CSelectInFileViewerAction.h"
#include "foundation/mainthreadwork.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/FakeTool.h"
#include "tests/support/NoDesktopSession.h"

namespace {

using testsupport::CFakeTool;

class CRestoreActionsTest : public testsupport::EngineJobFixture {
 protected:
  CRestoreActionsTest() { m_command.app = &m_handBacks; }
  ui::Application m_app;
  shelltest::CRecordingHandBacks m_handBacks;
  CGuiCommand m_command;
  CFakeTool m_opener{platform::ESystemTool::urlOpener, CFakeTool::record()};
};

TEST_F(CRestoreActionsTest, ARestoredFileIsOpenedAndItsFolderShownThroughTheOpener) {
  testsupport::CDesktopSession desktop;
  runToItsEnd(schedule_backup);
  const std::string target = m_scratch.sub("to #1 ü");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  const std::string file = target + "/a.txt";
  restoreToItsEnd(-1, target, new COpenPathAction(TString(file.c_str()), &m_command));
  ASSERT_TRUE(shelltest::runUntil(m_app, [&] { return m_opener.recordedArguments().size() >= 2; }));
  const std::string encoded = m_scratch.path() + "/to%20%231%20%C3%BC";
  EXPECT_EQ((std::vector<std::string>{m_opener.path(), "file://" + encoded + "/a.txt"}), m_opener.recordedArguments());

  restoreToItsEnd(-1, target, new CSelectInFileViewerAction(TString(file.c_str()), &m_command));
  ASSERT_TRUE(shelltest::runUntil(m_app, [&] { return m_opener.recordedArguments().size() >= 4; }));
  EXPECT_EQ("file://" + encoded, m_opener.recordedArguments()[3]);
  EXPECT_TRUE(m_handBacks.m_alerts.empty());
}

TEST_F(CRestoreActionsTest, AFailedRestoreIsToldAndNothingIsOpened) {
  EErrorCode failure;
  failure.setFailure("storage is gone");
  std::thread job([&] {
    (new COpenPathAction(TString("/restored/a.txt"), &m_command))->run(failure);
    (new CSelectInFileViewerAction(TString("/restored/b.txt"), &m_command))->run(failure);
  });
  job.join();
  ASSERT_TRUE(shelltest::runUntil(m_app, [&] { return m_handBacks.m_alerts.size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{"cannot restore: cannot restore /restored/a.txt, error storage is gone",
                                      "cannot restore: cannot restore /restored/b.txt, error storage is gone"}),
            m_handBacks.m_alerts);
  EXPECT_TRUE(m_opener.recordedArguments().empty());
}

// A restore that ended well ends there when no viewer can show its files: without a desktop session the
// opener is not run, and an opener that fails in one is no failure of the restore. No box either way.
TEST_F(CRestoreActionsTest, AFinishedRestoreShowsNoFailureWhereNoViewerOpens) {
  const EErrorCode success;
  const std::string target = m_scratch.sub("restored");
  auto finish = [&] {
    std::thread job([&] {
      (new COpenPathAction(TString((target + "/a.txt").c_str()), &m_command))->run(success);
      (new CSelectInFileViewerAction(TString((target + "/b.txt").c_str()), &m_command))->run(success);
    });
    job.join();
    // Queued behind whatever the two ends handed to the main thread.
    bool handled = false;
    postToMainThread([&] { handled = true; });
    return shelltest::runUntil(m_app, [&] { return handled; });
  };
  {
    testsupport::CNoDesktopSession none;
    ASSERT_TRUE(finish());
    EXPECT_TRUE(m_opener.recordedArguments().empty()) << m_opener.recordedArguments().size();
  }
  {
    testsupport::CDesktopSession desktop;
    CFakeTool failing(platform::ESystemTool::urlOpener, CFakeTool::record() + "exit 3\n");
    ASSERT_TRUE(finish());
    EXPECT_EQ(failing.recordedArguments().size(), 4u);
  }
  EXPECT_TRUE(m_handBacks.m_alerts.empty()) << m_handBacks.m_alerts.front();
}

TEST_F(CRestoreActionsTest, AnOpenerThatFailsIsToldAsCannotOpen) {
  CFakeTool failing(platform::ESystemTool::urlOpener, "exit 3\n");
  m_handBacks.openPath(TString("/srv/x"));
  m_handBacks.openPath(TString("relative/x"));
  EXPECT_EQ((std::vector<std::string>{"cannot open: cannot open /srv/x", "cannot open: cannot open relative/x"}),
            m_handBacks.m_alerts);
}

}  // namespace
