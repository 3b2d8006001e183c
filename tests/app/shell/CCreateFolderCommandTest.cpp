// Creating a folder below a listed folder of the remote browser: a new name, a name that exists, a
// parent never listed, and failures shown in a box.
#include "app/shell/CCreateFolderCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/ui/TestDriver.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

using shelltest::text;
using TStrings = std::vector<std::string>;

// Prepares a temporary folder holding one subfolder, "existing", and a model that has listed the
// top level but not the inside of "existing".
struct SCreateFixture {
  SCreateFixture() : m_fixture(new CUnixFileSystem) {
    // The subfolder has to be on disk before the top is listed below, otherwise the model has no
    // node for it and the tests' lookups fail.
    EXPECT_EQ(0, mkdir(m_folder.sub("existing").c_str(), 0755));
    m_fixture.m_model.m_rootPath = TString(m_folder.path().c_str());
    m_top = m_fixture.listTop();
    m_fixture.list(m_top);
    // Listing the top may leave events behind; clearing them lets a test compare the whole log
    // with what its own creation caused.
    m_fixture.m_owner.m_events.clear();
  }
  // Posts the creation and waits until it came back.
  void create(CDPFileSystemNode* parent, const char* name) {
    // The count is read before posting and only grows past it when a command comes back, so a
    // second call on the same fixture waits for its own result.
    const int before = m_fixture.m_owner.m_readyCount;
    m_fixture.m_worker.post(new CCreateFolderCommand(m_fixture.m_model, *parent, TString(name)));
    EXPECT_TRUE(shelltest::runUntil(m_fixture.m_app, [&] { return m_fixture.m_owner.m_readyCount > before; }));
  }
  // Declared before the model fixture, so it is destroyed after it and the folder outlives the
  // model that works on it.
  testsupport::CTempFolder m_folder;
  shelltest::SModelFixture m_fixture;
  CDPFileSystemNode* m_top = nullptr;
};

TEST(CCreateFolderCommandTest, ANewFolderIsAddedAndSelectedAndAnExistingNameIsSelected) {
  SCreateFixture c;
  c.create(c.m_top, "fresh");
  struct stat st;
  EXPECT_EQ(0, stat(c.m_folder.sub("fresh").c_str(), &st));
  EXPECT_EQ((TStrings{"expand:" + c.m_folder.path(), "update:" + c.m_folder.path(), "select:" + c.m_folder.sub("fresh")}),
            c.m_fixture.m_owner.m_events);
  EXPECT_EQ((TStrings{"existing", "fresh"}), c.m_fixture.titles(c.m_top));
  EXPECT_EQ(node_folder, c.m_fixture.m_model.findListedNode(TString(c.m_folder.sub("fresh").c_str()))->m_stat.type);

  c.m_fixture.m_owner.m_events.clear();
  c.create(c.m_top, "existing");
  // Only the select events are compared here, so an extra expand or update would not fail this
  // check.
  EXPECT_EQ(TStrings{c.m_folder.sub("existing")}, c.m_fixture.m_owner.eventsOf("select:"));
  EXPECT_EQ((TStrings{"existing", "fresh"}), c.m_fixture.titles(c.m_top)) << "no second node";
}

TEST(CCreateFolderCommandTest, BelowAFolderNeverListedTheOwnerIsAskedToSelectThePathOnceListed) {
  SCreateFixture c;
  CDPFileSystemNode* existing = c.m_fixture.m_model.findListedNode(TString(c.m_folder.sub("existing").c_str()));
  ASSERT_NE(nullptr, existing);
  c.create(existing, "inner");
  ASSERT_TRUE(c.m_fixture.settle());
  // The listing the expansion posted follows them.
  const TStrings& events = c.m_fixture.m_owner.m_events;
  // Guards the begin() + 2 below, which would run past the end of a shorter log.
  ASSERT_LE(2u, events.size());
  EXPECT_EQ((TStrings{"selectPath:" + c.m_folder.sub("existing/inner"), "expand:existing"}),
            TStrings(events.begin(), events.begin() + 2));
  EXPECT_EQ(TStrings{"inner"}, c.m_fixture.titles(existing));
}

TEST(CCreateFolderCommandTest, AFailureIsShownInItsBoxAndAddsNothing) {
  SCreateFixture c;
  ui::TestDriver driver(c.m_fixture.m_app);
  struct SCase {
    const char* name;
    bool removeParent;
    const char* textStart;
  } cases[] = {{"a/b", false, "cannot create folder, the name a/b is not allowed"},
               {"..", false, "cannot create folder, the name .. is not allowed"},
               {"child", true, ""}};
  // The case that removes the parent must stay last, because the others need "existing" on disk.
  for (const SCase& k : cases) {
    CDPFileSystemNode* existing = c.m_fixture.m_model.findListedNode(TString(c.m_folder.sub("existing").c_str()));
    ASSERT_NE(nullptr, existing);
    if (k.removeParent) {
      // The node was looked up first, so the command gets a parent the model still knows but the
      // disk no longer has. Since rmdir refuses a folder with content, this also shows the earlier
      // cases left nothing inside.
      ASSERT_EQ(0, rmdir(c.m_folder.sub("existing").c_str()));
    }
    std::vector<std::string> seen;
    // Registered before the creation, as the box appears while create() is still running the loop.
    driver.expectAlert("Cannot create folder", 1, &seen);
    c.m_fixture.m_owner.m_events.clear();
    c.create(existing, k.name);
    ASSERT_EQ(2u, seen.size()) << k.name;
    // An empty textStart matches at 0 whatever the text, so for "child" only the next check, that
    // there is some text, counts.
    EXPECT_EQ(0u, seen[1].find(k.textStart)) << seen[1];
    EXPECT_FALSE(seen[1].empty());
    EXPECT_TRUE(c.m_fixture.m_owner.m_events.empty()) << k.name;
  }
  EXPECT_TRUE(driver.failures().empty());
  struct stat st;
  EXPECT_NE(0, stat(c.m_folder.sub("a").c_str(), &st));
}

}  // namespace
