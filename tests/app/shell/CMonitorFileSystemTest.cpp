// The folder-change monitor on real temporary folders with the kernel's notifications, and the
// virtual clock for its 2-second pass.
#include "app/shell/CMonitorFileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempFolder.h"

namespace {

using shelltest::SModelFixture;
using shelltest::text;
using testsupport::CFaultFileSystem;
using testsupport::CTempFolder;
using testsupport::writeFileBytes;

TEST(FolderChangeMonitor, ATopLevelNodeTakesAPathOnlyAtAComponentBoundary) {
  struct SCase {
    const char* root;
    const char* path;
    const char* rest;  // null: not taken
  };
  const SCase cases[] = {
      {"/Volumes/Data", "/Volumes/Data/x/y", "/x/y"},
      {"/Volumes/Data", "/Volumes/Data", ""},
      {"/Volumes/Data", "/Volumes/Data2/x", nullptr},
      {"/Volumes/Data", "/Volumes/Dat", nullptr},
      {"/Volumes/Data/", "/Volumes/Data/x", "/x"},
      {"/", "/Users/u", "/Users/u"},
      {"", "/Users/u", "/Users/u"},
      {"/", "relative", nullptr},
      {"/home/u", "/home/user/x", nullptr},
  };
  for (const SCase& c : cases) {
    TString rest("unchanged");
    const bool taken = topLevelNodeTakesPath(TString(c.root), TString(c.path), rest);
    EXPECT_EQ(taken, c.rest != nullptr) << c.root << " " << c.path;
    if (c.rest) {
      EXPECT_EQ(text(rest), c.rest) << c.root << " " << c.path;
    }
  }
}

// A model whose single top-level row is <temp>/Data, holding the folders "a" (listed), "2" (listed,
// with a folder "a" in it) and "b" (shown, never listed); "Data2/a" lies beside it.
struct SMonitoredModel {
  SMonitoredModel() : m_fixture(new CFaultFileSystem(&m_unix)) {
    for (const char* folder : {"Data", "Data/a", "Data/2", "Data/2/a", "Data/b", "Data2", "Data2/a"})
      EXPECT_EQ(mkdir(m_folder.sub(folder).c_str(), 0755), 0) << folder;
    EXPECT_TRUE(writeFileBytes(m_folder.sub("Data/a/first"), "x"));
    m_fixture.m_model.m_rootPath = TString(sub("Data").c_str());
    m_fixture.m_model.m_rootTitle = TString("Data");
    m_top = m_fixture.listTop();
    EXPECT_TRUE(m_top);
    if (!m_top) return;
    m_fixture.list(m_top);
    m_fixture.list(node("Data/a"));
    m_fixture.list(node("Data/2"));
    EErrorCode status;
    m_monitor.start(&m_fixture.m_model, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  std::string sub(const std::string& name) const { return m_folder.sub(name); }
  CDPFileSystemNode* node(const std::string& name) {
    return m_fixture.m_model.findListedNode(TString(sub(name).c_str()));
  }
  // Serves the notifications the kernel has queued (they are queued before the changing call
  // returns); the loop polls its sources only when given some time.
  void serveQueued() {
    for (int turn = 0; turn < 3; ++turn) m_fixture.m_app.runLoop().runOnce(ui::kDefaultRunLoopMode, 0.02, nullptr);
  }
  // Moves the virtual clock and runs what became due.
  void advance(double seconds) {
    m_clock.advanceMicroseconds(static_cast<int64_t>(seconds * 1e6));
    m_fixture.m_app.runUntilIdle();
  }
  // How many times the folder was listed and installed so far.
  size_t listings(const std::string& name) {
    size_t count = 0;
    for (const std::string& path : m_fixture.m_owner.eventsOf("update:")) count += path == sub(name);
    return count;
  }

  testsupport::CFakeClock m_clock;
  CTempFolder m_folder;
  CUnixFileSystem m_unix;
  SModelFixture m_fixture;
  CDPFileSystemNode* m_top = nullptr;
  CMonitorFileSystem m_monitor;
};

TEST(FolderChangeMonitor, ChangesWithinTwoSecondsGiveOneListingOfTheWatchedFolder) {
  SMonitoredModel m;
  ASSERT_TRUE(m.m_top);
  EXPECT_EQ(m.m_monitor.watchedFolders(),
            (std::set<std::string>{m.sub("Data"), m.sub("Data/a"), m.sub("Data/2")}));
  const size_t before = m.listings("Data/a");

  for (const char* name : {"one", "two", "three"}) {
    ASSERT_TRUE(writeFileBytes(m.sub(std::string("Data/a/") + name), "x"));
    m.serveQueued();
    EXPECT_TRUE(m.m_monitor.passPending()) << name;
    m.advance(0.6);
  }
  EXPECT_TRUE(m.m_monitor.passPending()) << "no pass before 2 s";
  EXPECT_EQ(m.m_fixture.m_model.m_pendingListings, 0) << "no pass before 2 s";
  m.advance(0.3);
  EXPECT_FALSE(m.m_monitor.passPending());
  ASSERT_TRUE(m.m_fixture.settle());
  EXPECT_EQ(m.listings("Data/a"), before + 1);
  EXPECT_EQ(m.m_fixture.titles(m.node("Data/a")), (std::vector<std::string>{"first", "one", "three", "two"}));
  EXPECT_TRUE(m.m_monitor.folderChanges().empty());

  // Quiet: no further pass.
  m.advance(5);
  EXPECT_FALSE(m.m_monitor.passPending());
  EXPECT_EQ(m.m_fixture.m_model.m_pendingListings, 0);

  // A change in a folder shown but never listed is not even watched.
  ASSERT_TRUE(writeFileBytes(m.sub("Data/b/x"), "x"));
  m.serveQueued();
  EXPECT_FALSE(m.m_monitor.passPending());

  // A folder listed later is watched once the owner syncs; one gone from the model is dropped.
  m.m_fixture.list(m.node("Data/b"));
  m.m_monitor.syncWatches();
  EXPECT_TRUE(m.m_monitor.watchedFolders().count(m.sub("Data/b")));
  m.m_monitor.release();
  EXPECT_TRUE(m.m_monitor.watchedFolders().empty());
  ASSERT_TRUE(writeFileBytes(m.sub("Data/a/after"), "x"));
  m.serveQueued();
  m.advance(3);
  EXPECT_EQ(m.m_fixture.m_model.m_pendingListings, 0);
}

TEST(FolderChangeMonitor, APassListsOnlyListedFoldersOfThePresentTime) {
  struct SCase {
    const char* what;
    const char* changed;    // below the temporary folder
    int64_t generation;     // what the model shows during the pass
    bool emptyModel;        // the model has nothing to show
    const char* listed;     // the folder listed again, or null
  };
  const SCase cases[] = {
      {"a listed folder", "Data/a", -1, false, "Data/a"},
      {"an item in a listed folder, with a trailing slash", "Data/a/", -1, false, "Data/a"},
      {"the top-level folder itself", "Data", -1, false, "Data"},
      {"a folder shown but never listed", "Data/b", -1, false, nullptr},
      {"a folder the model does not hold", "Data/a/missing", -1, false, nullptr},
      {"a sibling whose name begins the same", "Data2", -1, false, nullptr},
      {"below that sibling", "Data2/a", -1, false, nullptr},
      {"a listed folder while a version is shown", "Data/a", 3, false, nullptr},
      {"a listed folder while the model is empty", "Data/a", -1, true, nullptr},
  };
  for (const SCase& c : cases) {
    SMonitoredModel m;
    ASSERT_TRUE(m.m_top);
    const size_t before = c.listed ? m.listings(c.listed) : 0;
    const size_t updates = m.m_fixture.m_owner.eventsOf("update:").size();
    CAutoRefPtr<CBaseFileSystem> kept = m.m_fixture.m_model.m_fileSystem;
    if (c.emptyModel) m.m_fixture.m_model.m_fileSystem = CAutoRefPtr<CBaseFileSystem>();
    m.m_fixture.m_model.m_generation = c.generation;
    m.m_monitor.folderIsChanged(TString(m.sub(c.changed).c_str()));
    m.advance(2);
    EXPECT_TRUE(m.m_monitor.folderChanges().empty()) << c.what;
    // Back to the present: the dropped change is not replayed.
    m.m_fixture.m_model.m_fileSystem = kept;
    m.m_fixture.m_model.m_generation = -1;
    m.advance(2);
    ASSERT_TRUE(m.m_fixture.settle()) << c.what;
    // One listing of the folder, or none at all.
    EXPECT_EQ(m.m_fixture.m_owner.eventsOf("update:").size(), updates + (c.listed ? 1 : 0)) << c.what;
    if (c.listed) {
      EXPECT_EQ(m.listings(c.listed), before + 1) << c.what;
    }
    EXPECT_EQ(m.listings("Data/2/a"), 0u) << c.what;
  }
}

}  // namespace
