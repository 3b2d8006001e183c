#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/controller/CDPBackupList.h"
#include "tests/engine/controller/BackupListControllerFixture.h"

namespace {

using testsupport::BackupListControllerTest;

std::vector<std::string> rules(const CMatchTree& tree) {
  array<TString> paths;
  tree.paths(paths);
  std::vector<std::string> out;
  for (const TString& path : paths) out.push_back(path.c_str());
  std::sort(out.begin(), out.end());
  return out;
}

class ControllerRules : public BackupListControllerTest {
 protected:
  CBackupOutward& selectJob() {
    CBackupOutward& job = addJob(m_local, "Job");
    m_controller.selectBackup(1, -1);
    return job;
  }
};

TEST_F(ControllerRules, HomeRulesExpandOverEveryUser) {
  for (const char* user : {"/Users", "/Users/a", "/Users/b"})
    ASSERT_EQ(::mkdir((m_redirect.root() + user).c_str(), 0755), 0);
  CBackupOutward& job = selectJob();
  array<TString> paths;
  paths.add(TString("~/Library/Caches"));
  paths.add(TString(""));
  paths.add(TString("~"));
  m_controller.addExcludeList(paths);
  const std::vector<std::string> excluded = rules(job.m_backupSelection.m_exclude);
  ASSERT_EQ(excluded.size(), 3u);  // the two homes, and "~" unchanged
  EXPECT_EQ(excluded[0], "/Users/a/Library/Caches/");
  EXPECT_EQ(excluded[1], "/Users/b/Library/Caches/");
  EXPECT_EQ(m_window.events.back(), "updateLayout");
  struct stat st;
  EXPECT_EQ(::stat(file().c_str(), &st), 0);  // saved
}

TEST_F(ControllerRules, ExcludingAnIncludedPathTakesTheInclusionBack) {
  CBackupOutward& job = selectJob();
  CMatchList& selection = job.m_backupSelection;
  selection.m_include.addPath(TString("/Library"));
  selection.m_include.addPath(TString("/Library/Fonts/x"));
  selection.m_exclude.addPath(TString("/Library/Caches"));
  selection.m_include.addPath(TString("/Users"));
  array<TString> paths;
  paths.add(TString("/Library"));
  paths.add(TString("/Users/a"));
  paths.add(TString("/Users/a"));
  m_controller.addExcludeList(paths);
  EXPECT_EQ(rules(selection.m_include), (std::vector<std::string>{"/Users/"}));
  EXPECT_EQ(rules(selection.m_exclude), (std::vector<std::string>{"/Users/a/"}));
}

TEST_F(ControllerRules, NothingSelectedChangesNothing) {
  addJob(m_local, "Job");
  array<TString> paths;
  paths.add(TString("/Library"));
  m_controller.addExcludeList(paths);
  m_controller.addSystemExcludes();
  struct stat st;
  EXPECT_NE(::stat(file().c_str(), &st), 0);
  EXPECT_FALSE(m_controller.isPathMatched(TString("/Library")));
  EXPECT_TRUE(rules(m_local.m_jobs.head()->m_element.m_backupSelection.m_exclude).empty());
}

TEST_F(ControllerRules, OnlyHardExclusionsMakeAnItemUnchoosable) {
  CBackupOutward& job = selectJob();
  const std::string storage = m_redirect.root() + "/store";
  job.m_storageUrl = TString(storage.c_str());
  m_controller.addSystemExcludes();
  EXPECT_TRUE(m_controller.isPathMatched(TString("/private/var/vm")));  // an ordinary exclude rule
  EXPECT_TRUE(m_controller.isPathMatched(TString("/home")));
  EXPECT_FALSE(m_controller.isPathMatched(TString(storage.c_str())));
  EXPECT_FALSE(m_controller.isPathMatched(TString((storage + "/inside").c_str())));
  EXPECT_FALSE(m_controller.isPathMatched(TString("/proc/1")));
}

TEST_F(ControllerRules, WhileAGenerationIsShownRulesGoToTheRestoreSelection) {
  CBackupOutward& job = selectJob();
  job.m_runFeedback.m_generations.add(5);
  m_controller.selectBackup(-2, 1);
  ASSERT_EQ(m_controller.m_selectedGeneration, 5);
  array<TString> paths;
  paths.add(TString("/a"));
  m_controller.addExcludeList(paths);
  EXPECT_EQ(rules(job.m_restoreSelection.m_exclude), (std::vector<std::string>{"/a/"}));
  EXPECT_TRUE(rules(job.m_backupSelection.m_exclude).empty());
  EXPECT_TRUE(m_controller.isPathMatched(TString("/a")));
  EXPECT_TRUE(fatals().empty());
}

TEST(CMatchTreeEdits, RemovingRulesBelowAndOwnRules) {
  CMatchTree tree;
  tree.addPath(TString("/"));
  tree.removePath(TString("/"));
  EXPECT_FALSE(tree.m_matchAll);
  EXPECT_TRUE(rules(tree).empty());

  for (const char* path : {"/a", "/a/b", "/a/b/c", "/a/d", "/e"}) tree.addPath(TString(path));
  tree.removePath(TString("/a/b"));
  EXPECT_EQ(rules(tree), (std::vector<std::string>{"/a/", "/a/b/", "/a/d/", "/e/"}));
  EXPECT_TRUE(tree.removeOwnRule(TString("/a/b")));
  EXPECT_FALSE(tree.removeOwnRule(TString("/a/b")));
  EXPECT_FALSE(tree.removeOwnRule(TString("/x/y")));
  EXPECT_EQ(rules(tree), (std::vector<std::string>{"/a/", "/a/d/", "/e/"}));
  tree.removePath(TString("/a"));
  EXPECT_TRUE(tree.m_folder.m_folders.lookup("a") == nullptr);  // the emptied level is dropped

  CMatchList list;
  list.appendRulePath(TString("*.tmp"), node_file);
  list.appendRulePath(TString("build"), node_folder);
  EXPECT_STREQ(list.m_patterns[0].c_str(), "*.tmp");
  EXPECT_STREQ(list.m_patterns[1].c_str(), "/build");
}

}  // namespace
