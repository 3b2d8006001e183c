// The file browser's job actions and log on the real engine: the log's appends (one per 0.4 s, the
// user's selection and scroll position kept, text drawn as it stands), a restore that continues an
// interrupted one, the Option key's questions, and restoring or opening a single item through the
// opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/Controls.h"
#include "engine/records/SContinue.h"
#include "foundation/CCalculate.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "tests/app/shell/FileBrowserFixture.h"
#include "tests/support/FakeTool.h"
#include "tests/support/NoDesktopSession.h"

namespace {

using shelltest::FileBrowserFixture;
using shelltest::text;
using testsupport::CFakeTool;

class FileSystemActionsTest : public FileBrowserFixture {
 protected:
  // Reports lines as a running job does, from an engine thread.
  void report(const std::vector<std::string>& lines) {
    std::thread engine([&] {
      for (const std::string& line : lines) m_userFeedback.message(0, false, TString(line.c_str()));
    });
    engine.join();
  }
  // Writes the job's restore continue file: the folder and generation an interrupted restore had.
  void writeContinueFile(const std::string& target, int64_t generation) {
    SContinue record;
    record.m_mode = operationRestore;
    record.m_option.m_restoreOption.m_target = TString(target.c_str());
    record.m_option.m_restoreOption.m_generation = generation;
    TString path = continueFilePath(operationRestore, TString("Documents"));
    ASSERT_TRUE(normalizeStoragePath(path));
    std::error_code made;
    std::filesystem::create_directories(parentFolder(path).c_str(), made);
    EErrorCode status;
    SEncryptionParams params;
    SSha256 sha;
    COperationFeedback quiet;
    record.serialize(false, path, params, sha, CLocalFileSystem::instance(), &g_calculate, &quiet, status, true, false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  CFakeTool m_opener{platform::ESystemTool::urlOpener, CFakeTool::record()};
  // The restored items are shown in a desktop session only: these tests run as in one.
  testsupport::CDesktopSession m_desktop;
};

// Lines reported within 0.4 s arrive in one insertion after 0.4 s, drawn as they stand; the user's
// selection stays, and a view scrolled up by more than 50 points stays where it is.
TEST_F(FileSystemActionsTest, TheLogTakesEveryLineOfA04SecondPeriodInOneAppendAndLeavesTheUserWhereHeWas) {
  selectJob();
  ui::TextView& log = *m_window->m_textLog;
  ui::ScrollView& scroll = *m_window->m_textLogScroll;
  m_window->updateLog(TString("first\n"));
  const uint64_t resets = log.resetCount();
  struct SCase {
    const char* name;
    bool selectInside;
    double scrolledUp;  // points above the end
    bool follows;       // the view shows the new end afterwards
  } cases[] = {
      {"at the end", false, 0, true},
      {"a little above the end", false, 40, true},
      {"well above the end, a selection inside", true, 200, false},
  };
  int batch = 0;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Enough lines to fill the view several times over.
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) lines.push_back("<b>line " + std::to_string(batch) + "-" + std::to_string(i) + "</b> \"&amp;\"");
    ++batch;
    const double height = log.frame().height, visible = scroll.frame().height;
    const double top = std::max(0.0, height - visible - c.scrolledUp);
    scroll.scrollToPoint(ui::Point{0, top});
    if (c.selectInside) log.setSelectedLocation(2);
    const std::string before = log.string();
    report(lines);
    m_app.runUntilIdle();
    EXPECT_EQ(log.string(), before) << "nothing before 0.4 s";
    m_driver.advance(0.39);
    EXPECT_EQ(log.string(), before);
    m_driver.advance(0.02);
    std::string expected = before;
    for (const std::string& line : lines) expected += line + "\n";
    EXPECT_EQ(log.string(), expected);
    EXPECT_EQ(log.resetCount(), resets) << "appended, not replaced";
    EXPECT_EQ(log.selectedLocation(), c.selectInside ? 2u : log.string().size());
    if (c.follows) {
      EXPECT_EQ(scroll.scrollPoint().y, log.frame().height - visible);
    } else {
      EXPECT_EQ(scroll.scrollPoint().y, top);
    }
    log.setSelectedLocation(log.string().size());
  }
}

// restore: continues an interrupted restore into its folder and version when the user says so, and a
// continue file that cannot be read is told before anything else happens.
TEST_F(FileSystemActionsTest, RestoreContinuesAnInterruptedRestoreIntoItsRecordedFolderAndVersion) {
  runToItsEnd(schedule_backup);
  const std::vector<int64_t> generations = storedGenerations();
  ASSERT_FALSE(generations.empty());
  selectJob();
  const std::string target = m_scratch.sub("continued");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  writeContinueFile(target, generations.front());
  job().m_option.m_restoreOption.m_target = TString("/elsewhere");
  m_driver.expectAlert("Would you like to continue the previous restore?", 1);
  m_application.m_runNext.reset();
  m_window->restore(nullptr);
  ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the restore did not end";
  EXPECT_EQ(text(job().m_option.m_restoreOption.m_target), target);
  EXPECT_EQ(job().m_option.m_restoreOption.m_generation, generations.front());
  ASSERT_TRUE(turnUntil([&] { return m_opener.recordedArguments().size() >= 2; }));
  EXPECT_EQ(m_opener.recordedArguments()[1], "file://" + target);
  struct stat info;
  EXPECT_EQ(0, stat((target + m_source.path() + "/docs/b.txt").c_str(), &info)) << "restored into the recorded folder";

  // A file that is no continue record.
  TString path = continueFilePath(operationRestore, TString("Documents"));
  ASSERT_TRUE(normalizeStoragePath(path));
  ASSERT_TRUE(testsupport::writeFileBytes(path.c_str(), "not a record"));
  std::vector<std::string> seen;
  m_driver.expectAlert("cannot check continue status", 1, &seen);
  // Then a new restore is offered; cancelled here.
  m_driver.onModal([&](ui::Window& shown) {
    EXPECT_EQ(shown.title(), "Restore");
    EXPECT_TRUE(m_driver.click(ui::TestDriver::find(shown, "cancel")));
  });
  m_window->restore(nullptr);
  EXPECT_EQ(m_driver.pendingHandlers(), 0u);
  EXPECT_FALSE(seen.empty());
}

// restore: without an interrupted one the restore window asks for the version and an empty folder; the
// backup is restored there, and a cancelled window restores nothing.
TEST_F(FileSystemActionsTest, ANewRestoreIsChosenInTheRestoreWindow) {
  runToItsEnd(schedule_backup);
  ASSERT_FALSE(storedGenerations().empty());
  selectJob();
  for (const bool confirmed : {false, true}) {
    SCOPED_TRACE(confirmed ? "Restore" : "Cancel");
    const std::string target = m_scratch.sub(confirmed ? "chosen" : "cancelled");
    std::string title, version;
    m_driver.onModal([&](ui::Window& shown) {
      title = shown.title();
      auto* versions = dynamic_cast<ui::PopUpButton*>(ui::TestDriver::find(shown, "versions"));
      version = versions ? versions->titleOfSelectedItem() : std::string();
      EXPECT_TRUE(m_driver.type(ui::TestDriver::find(shown, "address"), target));
      EXPECT_TRUE(m_driver.click(ui::TestDriver::find(shown, confirmed ? "ok" : "cancel")));
    });
    m_application.m_runNext.reset();
    m_window->restore(nullptr);
    EXPECT_EQ(title, "Restore");
    EXPECT_FALSE(version.empty()) << "a version is offered";
    struct stat info;
    if (!confirmed) {
      EXPECT_NE(0, stat(target.c_str(), &info)) << "a cancelled window restores nothing";
      continue;
    }
    ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the restore did not end";
    EXPECT_EQ(text(job().m_option.m_restoreOption.m_target), target);
    EXPECT_EQ(0, stat((target + m_source.path() + "/docs/b.txt").c_str(), &info)) << "restored into the chosen folder";
  }
}

// The Option key turns backup: into a full scan's question and verify: into the repair question.
TEST_F(FileSystemActionsTest, TheOptionKeyAsksForAFullScanOrARepair) {
  runToItsEnd(schedule_backup);
  selectJob();
  struct SCase {
    const char* action;
    uint32_t flags;
    const char* caption;  // null: no question
    int32_t answer;
    bool repair;
  } cases[] = {
      {"backup:", 0, nullptr, 0, false},
      {"backup:", FileSystem::kOptionKeyMask, "Do you want to perform a full scan?", 1, false},
      {"verify:", 0, nullptr, 0, false},
      {"verify:", FileSystem::kOptionKeyMask, "Do you want to perform a restore?", 1, true},
      {"verify:", FileSystem::kOptionKeyMask, "Do you want to perform a restore?", 0, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.flags ? " with Option" : ""));
    m_modifiers = c.flags;
    if (c.caption) m_driver.expectAlert(c.caption, c.answer);
    m_application.m_runNext.reset();
    m_window->performAction(c.action, nullptr);
    EXPECT_EQ(m_driver.pendingHandlers(), 0u);
    ASSERT_TRUE(m_application.m_runNext.wait(120)) << "the run did not end";
    // The run's own copy of the options says whether it repairs (the job's is cleared as it starts).
    if (std::string(c.action) == "verify:") {
      EXPECT_EQ(job().m_engine.m_option.m_verifyOption.m_brepair, c.repair);
    }
  }
}

// "Options…" of the file browser opens the selected job's options window, as the job list's does.
TEST_F(FileSystemActionsTest, OptionsOpensTheSelectedJobsOptionsWindow) {
  selectJob();
  std::string title;
  m_driver.onModal([&](ui::Window& shown) {
    title = shown.title();
    EXPECT_TRUE(m_driver.click(ui::TestDriver::find(shown, "cancel")));
  });
  m_window->performAction("options:", nullptr);
  EXPECT_EQ(title, "Options - " + std::string(job().m_name.c_str()));
}

// restorePath: restores the item of a version into "~/Downloads/BackupRestore" and shows it, also
// when the window has gone meanwhile; openPath: at the present time opens the item at once.
TEST_F(FileSystemActionsTest, AnItemIsRestoredIntoDownloadsAndRevealedEvenAfterTheWindowClosed) {
  runToItsEnd(schedule_backup);
  const std::string downloads = m_redirect.home() + "/Downloads/BackupRestore";
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "window closed" : "window open");
    selectJob(1);
    showSource();
    selectRow(closeFirst ? "docs" : "a.txt");
    const size_t calls = m_opener.recordedArguments().size();
    m_window->restorePath(nullptr);
    if (closeFirst) {
      m_controller.selectBackup(-1, -1);
      closeWindow();
    }
    ASSERT_TRUE(turnUntil([&] { return m_opener.recordedArguments().size() >= calls + 2 || !m_handBacks.m_alerts.empty(); }));
    ASSERT_TRUE(m_handBacks.m_alerts.empty()) << m_handBacks.m_alerts.front();
    EXPECT_EQ(m_opener.recordedArguments()[calls + 1], "file://" + downloads);
    struct stat info;
    EXPECT_EQ(0, stat((downloads + (closeFirst ? "/docs/b.txt" : "/a.txt")).c_str(), &info));
    EXPECT_TRUE(m_handBacks.m_alerts.empty());
  }
  openWindow();
  selectJob();
  showSource();
  selectRow("a.txt");
  const size_t calls = m_opener.recordedArguments().size();
  m_window->openPath(nullptr);
  ASSERT_TRUE(turnUntil([&] { return m_opener.recordedArguments().size() >= calls + 2; }));
  EXPECT_EQ(m_opener.recordedArguments()[calls + 1], "file://" + sourcePath("a.txt"));
}

}  // namespace
