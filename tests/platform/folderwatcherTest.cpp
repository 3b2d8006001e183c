// The folder watcher on real temporary folders: which changes report which folder.
#include "platform/folderwatcher.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/runloop.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::CTempFolder;
using testsupport::writeFileBytes;

TEST(FolderWatcher, AChangeReportsTheWatchedFolderThatHoldsIt) {
  CTempFolder root;
  for (const char* folder : {"a", "a/sub", "b", "gone"}) ASSERT_EQ(mkdir(root.sub(folder).c_str(), 0755), 0);
  ASSERT_TRUE(writeFileBytes(root.sub("a/old"), "x"));
  ASSERT_EQ(symlink(root.sub("b").c_str(), root.sub("link").c_str()), 0);

  // Declared before the watcher, whose callback refers to it, so that it is destroyed after the
  // watcher.
  std::vector<std::string> seen;
  platform::CFolderWatcher watcher;
  ASSERT_EQ(watcher.open([&](const std::string& folder) { seen.push_back(folder); }), 0);
  // The trailing slash is dropped: this call and the next one leave a single entry in watched().
  ASSERT_EQ(watcher.watch(root.sub("a") + "/"), 0);
  ASSERT_EQ(watcher.watch(root.sub("a")), 0);  // once only
  ASSERT_EQ(watcher.watch(root.sub("gone")), 0);
  EXPECT_EQ(watcher.watch(root.sub("a/old")), ENOTDIR);
  EXPECT_EQ(watcher.watch(root.sub("missing")), ENOENT);
  EXPECT_NE(watcher.watch(root.sub("link")), 0);  // a link is not followed
  EXPECT_EQ(watcher.watch("relative"), EINVAL);
  // The refused paths must leave no entry behind.
  EXPECT_EQ(watcher.watched(), (std::set<std::string>{root.sub("a"), root.sub("gone")}));
  platform::addRunLoopSource(&watcher);

  struct SCase {
    const char* what;
    std::function<void()> change;
    std::set<std::string> folders;  // reported, each at least once
  };
  // The rows run in order on the same folders and build on each other: a/new from the first is
  // renamed in the second, and a/renamed is removed in the fourth. The last row expects the root,
  // although the root itself is not watched.
  const SCase cases[] = {
      {"a file is made", [&] { ASSERT_TRUE(writeFileBytes(root.sub("a/new"), "x")); }, {root.sub("a")}},
      {"a file is renamed", [&] { ASSERT_EQ(rename(root.sub("a/new").c_str(), root.sub("a/renamed").c_str()), 0); },
       {root.sub("a")}},
      {"a file's mode changes", [&] { ASSERT_EQ(chmod(root.sub("a/old").c_str(), 0600), 0); }, {root.sub("a")}},
      {"a file is removed", [&] { ASSERT_EQ(unlink(root.sub("a/renamed").c_str()), 0); }, {root.sub("a")}},
      {"a change in an unwatched folder, then a watched one",
       [&] {
         // Unreported changes give nothing to wait for. The marker in the watched folder is
         // written last, so its report ends the wait, and a wrong report for b or a/sub would show
         // up in the set beside it.
         ASSERT_TRUE(writeFileBytes(root.sub("b/x"), "x"));
         ASSERT_TRUE(writeFileBytes(root.sub("a/sub/x"), "x"));
         ASSERT_TRUE(writeFileBytes(root.sub("a/marker"), "x"));
       },
       {root.sub("a")}},
      {"a watched folder is removed: the folder that held it changed",
       [&] { ASSERT_EQ(rmdir(root.sub("gone").c_str()), 0); }, {root.path()}},
  };
  for (const SCase& c : cases) {
    seen.clear();
    c.change();
    // Stops as soon as the expected folders are in, after at most 100 turns. Sets are compared
    // because one change can bring several reports of the same folder.
    for (int turn = 0; turn < 100 && std::set<std::string>(seen.begin(), seen.end()) != c.folders; ++turn)
      platform::runRunLoopOnce(0.1);
    // Drains what is still queued, so extra reports count against this row and do not spill into
    // the next.
    while (platform::runRunLoopOnce(0.02) == platform::ERunLoopResult::handledSource) {
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), c.folders) << c.what;
  }
  // The removed folder's watch ended with it.
  EXPECT_EQ(watcher.watched(), std::set<std::string>{root.sub("a")});
  watcher.unwatch(root.sub("a"));
  seen.clear();
  ASSERT_TRUE(writeFileBytes(root.sub("a/after"), "x"));
  while (platform::runRunLoopOnce(0.02) == platform::ERunLoopResult::handledSource) {
  }
  EXPECT_TRUE(seen.empty());
  // The run loop was given a pointer to this local object, so it has to be taken out before the
  // watcher goes out of scope.
  platform::removeRunLoopSource(&watcher);
}

}  // namespace
