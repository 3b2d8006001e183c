/*
 * Checks the order in which a tree of pending folders hands out its items, how it keeps the
 * storage location apart from the folder paths, and what a merge takes over. A helper empties a
 * tree and turns each item into one string, so a test can compare destination, depth and source
 * together.
 */
#include "engine/records/CNextItemTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Leaves the tree empty. An item reads "destination@depth<source", for example "/a@1<s/a".
std::vector<std::string> drain(CNextItemTree& tree) {
  std::vector<std::string> out;
  STakenItem taken;
  while (tree.popNextItem(taken))
    out.push_back(std::string(taken.m_destinationPath.c_str()) + "@" + std::to_string(taken.m_depth) + "<" +
                  taken.m_item.m_sourcePath.c_str());
  return out;
}

TEST(CNextItemTree, DeeperFoldersAreTakenBeforeTheirParentsAndTheStartItemLast) {
  struct SCase {
    const char* root;    // the storage location the destinations are under
    const char* prefix;  // the tree's prefix after the first add
    const char* shown;   // what destinations begin with
  } cases[] = {{"ftp://server", "ftp://server", "ftp://server"}, {"", "localhost", ""}};
  // Without a location in the path the prefix becomes "localhost", yet the destinations handed out
  // must not show it.
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.root);
    CNextItemTree tree;
    const std::string root = c.root;
    for (const char* path : {"/a", "/a/b/c", "/x/y", "/"})
      tree.setNextItem(TString(("s" + std::string(path)).c_str()), TString((root + path).c_str()), TString(),
                       TString(), -1, 1);
    EXPECT_STREQ(tree.m_locationPrefix.c_str(), c.prefix);
    std::vector<std::string> taken = drain(tree);
    ASSERT_EQ(taken.size(), 4u);
    const std::string shown = c.shown;
    // /a/b/c and /x/y in map order, then /a, then the start item.
    EXPECT_EQ(taken[2], shown + "/a@1<s/a");
    EXPECT_EQ(taken[3], shown + "@0<s/");
    // These two lie in different branches, so either may come first.
    EXPECT_TRUE(taken[0] == shown + "/a/b/c@3<s/a/b/c" || taken[0] == shown + "/x/y@2<s/x/y");
    EXPECT_TRUE(tree.isEmpty());
    EXPECT_TRUE(tree.m_locationPrefix.isEmpty()) << "an empty tree forgets its prefix";
  }
}

TEST(CNextItemTree, MergeTakesEveryItemTheStartItemAndThePrefix) {
  CNextItemTree target, source;
  // Sits at the same place as the first source item, which must replace it.
  target.setNextItem(TString("old"), TString("/p/q"), TString(), TString(), -1, 3);
  source.setNextItem(TString("new"), TString("zvf://host/p/q"), TString("/r"), TString("n.nds"), 8, 2);
  source.setNextItem(TString("start"), TString("zvf://host"), TString(), TString(), -1, 0);
  source.setNextItem(TString("deep"), TString("zvf://host/p/q/r/s"), TString(), TString(), -1, 0);
  target.merge(source);
  EXPECT_STREQ(target.m_locationPrefix.c_str(), "zvf://host");
  EXPECT_TRUE(target.m_bhasStartItem);
  const SNextItem& replaced = target.m_pendingFolders.m_folders.valueForKey(TString("p")).m_items.valueForKey(TString("q"));
  EXPECT_TRUE(replaced.m_sourcePath == "new");
  EXPECT_TRUE(replaced.m_restorePath == "/r");
  EXPECT_EQ(replaced.m_folderTime, 8);
  EXPECT_EQ(replaced.m_folderExistence, 2);
  // One replaced item, the deeper one and the start item: the old entry is not counted twice.
  EXPECT_EQ(drain(target).size(), 3u);
}

}  // namespace
