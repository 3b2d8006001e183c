// The exclude-files sheet of the file browser: it answers its four boxes as they stand when OK is
// pressed (a mixed box counts as ticked, no box ticked gives four times false), and ticking a home
// folder in the browser shows it on the browser's window and adds exactly the chosen lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/shell/ExcludeFiles.h"
#include "platform/paths.h"
#include "tests/app/shell/FileBrowserFixture.h"

namespace {

using shelltest::FileBrowserFixture;

class ExcludeSheetTest : public FileBrowserFixture {};

TEST_F(ExcludeSheetTest, TheSheetAnswersItsBoxesAndATickedHomeFolderGetsTheChosenLists) {
  const struct {
    const char* name;
    int32_t cache, logs, system, trash;  // the boxes' states when OK is pressed (-1 mixed)
  } cases[] = {
      {"no box ticked", 0, 0, 0, 0},
      {"a mixed box counts as ticked", -1, 1, 0, 0},
      {"system and trash", 0, 0, 1, 1},
  };
  const std::string users = platform::resolveFixedPath("/Users");
  std::error_code made;
  std::filesystem::create_directories(users + "/bob", made);
  ASSERT_TRUE(testsupport::writeFileBytes(m_scratch.sub("excludeSystem.txt"), "/opt/cache\n"));
  m_window->m_rootPath = TString(users.c_str());
  selectJob();
  showSource();
  ASSERT_FALSE(m_window->m_showExcludeFiles);  // the browser's own sheet
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answerSheet = [&](ui::Window& sheet) {
      EXPECT_EQ(sheet.sheetParent(), m_frame);
      // The layout's own states first: every list is offered ticked.
      for (const char* id : {"excludeCache", "excludeLog", "excludeSystem", "excludeTrash"})
        EXPECT_EQ(dynamic_cast<ui::Button*>(sheet.findViewWithIdentifier(id))->state(), 1) << id;
      const std::pair<const char*, int32_t> states[] = {
          {"excludeCache", c.cache}, {"excludeLog", c.logs}, {"excludeSystem", c.system}, {"excludeTrash", c.trash}};
      for (const auto& [id, state] : states) dynamic_cast<ui::Button*>(sheet.findViewWithIdentifier(id))->setState(state);
      EXPECT_TRUE(m_driver.click(sheet.findViewWithIdentifier("ok")));
    };
    // The sheet's answer as it is.
    m_driver.onModal(answerSheet);
    bool cache = true, logs = true, system = true, trash = true;
    EXPECT_TRUE(m_window->showExcludeFiles(cache, logs, system, trash));
    EXPECT_EQ(cache, c.cache != 0);
    EXPECT_EQ(logs, c.logs != 0);
    EXPECT_EQ(system, c.system != 0);
    EXPECT_EQ(trash, c.trash != 0);
    EXPECT_FALSE(m_window->m_excludeFiles->isVisible());

    // Ticking the home folder shows it again and adds what was chosen.
    job().m_backupSelection.m_exclude.clear();
    job().m_backupSelection.m_include.clear();
    m_driver.onModal(answerSheet);
    selectRow("bob");
    m_window->includeClicked(nullptr);
    ASSERT_TRUE(turnUntil([&] { return m_driver.pendingHandlers() == 0; }));
    EXPECT_TRUE(m_driver.failures().empty());
    const std::vector<std::string> excludes = rules(job().m_backupSelection.m_exclude);
    auto has = [&](const std::string& path) { return std::find(excludes.begin(), excludes.end(), path) != excludes.end(); };
    EXPECT_EQ(has("/Library/Caches"), c.cache != 0);
    EXPECT_EQ(has("/Library/Logs"), c.logs != 0);
    EXPECT_EQ(has("/opt/cache"), c.system != 0);
    EXPECT_EQ(has("/lost+found"), c.trash != 0);
    if (!c.cache && !c.logs && !c.system && !c.trash) {
      EXPECT_TRUE(excludes.empty()) << excludes.front();
    }
  }
}

}  // namespace
