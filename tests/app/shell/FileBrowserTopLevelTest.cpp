// The file browser's top level for this computer, as the application shows it: the root's row is
// named after the computer even when a job is selected before the job list was first drawn, and the
// home folder's "Documents" and "Downloads" keep their own top-level rows beside the home folder's
// children once it is opened.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/storageurl.h"
#include "foundation/systeminfo.h"
#include "tests/app/shell/FileBrowserFixture.h"

namespace {

using shelltest::FileBrowserFixture;
using shelltest::text;

class FileBrowserTopLevelTest : public FileBrowserFixture {
 protected:
  // The rows as "<level>:<title>=<path>", top to bottom.
  std::vector<std::string> outline() {
    std::vector<std::string> out;
    ui::OutlineView& view = *m_window->m_outlineView;
    for (int32_t row = 0; row < view.numberOfRows(); ++row) {
      void* item = view.itemAtRow(row);
      CDPFileSystemNode* node = FileSystem::nodeOfItem(item);
      out.push_back(std::to_string(view.levelForItem(item)) + ":" +
                    (node ? text(node->m_title) + "=" + text(node->path()) : std::string("?")));
    }
    return out;
  }
  static bool holds(const std::vector<std::string>& rows, const std::string& row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  }
};

TEST_F(FileBrowserTopLevelTest, TheRootIsNamedAfterTheComputerAndHomeFoldersKeepTheirRows) {
  TString homePath("~");
  normalizeStoragePath(homePath);
  const std::string home = text(homePath);
  ASSERT_EQ(0, mkdir((home + "/Documents").c_str(), 0755));
  // The whole computer, and no name given yet: the start selects its job before the job list's
  // group row (which names the computer) is first drawn.
  closeWindow();
  openWindow();
  m_window->m_rootPath = TString();
  m_controller.m_localComputerName = TString();
  selectJob();
  m_window->m_outlineView->reloadData();
  ASSERT_TRUE(settle());
  const std::string computer = text(computerName());
  ASSERT_FALSE(computer.empty());
  std::vector<std::string> rows = outline();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.front(), "0:" + computer + "=/");
  const std::string homeTitle = home.substr(home.rfind('/') + 1);
  EXPECT_TRUE(holds(rows, "0:" + homeTitle + "=" + home));
  EXPECT_TRUE(holds(rows, "0:Documents=" + home + "/Documents"));

  // Opened, the home folder shows its "Documents" one level down; the top level stays as it was.
  auto topLevel = [](const std::vector<std::string>& all) {
    std::vector<std::string> top;
    for (const std::string& row : all)
      if (row.rfind("0:", 0) == 0) top.push_back(row);
    return top;
  };
  const std::vector<std::string> before = topLevel(rows);
  expand(homeTitle);
  rows = outline();
  EXPECT_TRUE(holds(rows, "1:Documents=" + home + "/Documents"));
  EXPECT_EQ(topLevel(rows), before);
}

// The computer's row carries the root's time in the present; a version keeps none for it, and its row
// shows no date (never the epoch's) while the folders in it keep theirs.
TEST_F(FileBrowserTopLevelTest, AVersionsComputerRowShowsNoDate) {
  runToItsEnd(schedule_backup);
  closeWindow();
  openWindow();
  m_window->m_rootPath = TString();
  ui::OutlineView& view = *m_window->m_outlineView;
  auto modified = [&](int32_t row) {
    return m_window->objectValue(view, *view.columnWithIdentifier("modified"), view.itemAtRow(row));
  };
  auto computerRow = [&] {
    view.reloadData();
    EXPECT_TRUE(settle());
    const std::vector<std::string> rows = outline();
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows.empty() ? std::string() : rows.front().substr(rows.front().size() - 2), "=/");
    return modified(0);
  };
  selectJob();
  EXPECT_NE(computerRow(), "");
  selectJob(1);
  ASSERT_NE(m_controller.m_selectedGeneration, -1);
  EXPECT_EQ(computerRow(), "");
  m_driver.expand(&view, 0, true);
  ASSERT_TRUE(settle());
  const std::vector<std::string> all = outline();
  ASSERT_GT(all.size(), 1u);
  for (int32_t row = 1; row < static_cast<int32_t>(all.size()); ++row)
    EXPECT_NE(modified(row), "") << all[static_cast<size_t>(row)];
}

}  // namespace
