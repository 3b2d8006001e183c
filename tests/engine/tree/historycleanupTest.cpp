/*
 * Exercises the pruning of node histories: versions waiting for delete are taken out, runs of
 * deletions shrink, and nodes with nothing left leave the map. It also covers a folder turning
 * back into its newest version and generation sets folding onto the valid generations. The
 * functions work in place, so the tests inspect the same objects afterwards; one of them does so
 * through references to history elements, which must therefore stay where they are.
 */
#include "engine/tree/historycleanup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/tree/NodeTreeFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::text;

namespace {

// Gives one digit per version from its numeric state, oldest first: 2 is current and 4 deleted, so
// 424 reads deleted, current, deleted.
std::string states(const CFileSystemNode& node) {
  std::string out;
  for (const CFileSystemNode& version : node.m_history) out += std::to_string(version.m_state.state);
  return out;
}

TEST(historycleanupTest, VersionsWaitingForDeleteGoAndNeighboursInheritTheirGenerations) {
  // The only version goes; the node itself carries the same name but is no neighbour.
  CFileSystemNode alone = makeNode(TString("f"), node_folder, node_current, 9, TString("f"));
  alone.m_folderGenerations[9] = true;
  addVersion(alone, node_waitingfordelete, 4, TString("f")).m_folderGenerations[4] = true;
  removeUnusedHistory(alone);
  EXPECT_TRUE(alone.m_history.isEmpty());
  // Generation 4 disappears together with its version; the node keeps just its own 9.
  EXPECT_EQ(alone.m_folderGenerations.count(), 1u);
  EXPECT_TRUE(alone.m_folderGenerations.contains(9));

  // The version before with the same name inherits; else the one after.
  CFileSystemNode node = makeNode(TString("f"), node_folder, node_current, 9, TString("f"));
  CFileSystemNode& before = addVersion(node, node_current, 2, TString("f"));
  before.m_folderGenerations[2] = true;
  // Both neighbours of this version remain, but only the one before shares the storage name f, so
  // that one receives generation 4.
  addVersion(node, node_waitingfordelete, 4, TString("f")).m_folderGenerations[4] = true;
  CFileSystemNode& other = addVersion(node, node_current, 5, TString("5-f"));
  // The version before is stored as 5-f, so generation 6 passes to the one after, which shares the
  // name 6-f.
  addVersion(node, node_waitingfordelete, 6, TString("6-f")).m_folderGenerations[6] = true;
  CFileSystemNode& after = addVersion(node, node_current, 7, TString("6-f"));
  removeUnusedHistory(node);
  EXPECT_EQ(states(node), "222");
  EXPECT_TRUE(before.m_folderGenerations.contains(4));
  // The inherited set replaces the neighbour's own: 4 comes in and 2 is gone.
  EXPECT_FALSE(before.m_folderGenerations.contains(2));
  EXPECT_TRUE(other.m_folderGenerations.isEmpty());
  EXPECT_TRUE(after.m_folderGenerations.contains(6));
}

TEST(historycleanupTest, RunsOfDeletedVersionsShrinkToTheirFirst) {
  // The third case needs both steps in the right order: only once the waiting version is out do
  // the two deletions touch and shrink to one, giving 42. Deletions with a current version between
  // them both stay, as in 424.
  struct Case {
    std::vector<ENodeState> history;
    std::string expected;
  } cases[] = {
      {{node_deleted, node_deleted, node_deleted}, "4"},
      {{node_deleted, node_current, node_deleted}, "424"},
      {{node_deleted, node_waitingfordelete, node_deleted, node_current}, "42"},
      {{node_current, node_deleted, node_deleted, node_current, node_deleted}, "2424"},
  };
  for (const Case& c : cases) {
    CFileSystemNode node = makeNode(TString("f"), node_file, node_current, 20);
    int64_t generation = 1;
    for (ENodeState state : c.history) addVersion(node, state, generation++, TString("x"));
    removeUnusedHistory(node);
    EXPECT_EQ(states(node), c.expected);
  }
}

TEST(historycleanupTest, NodesWithNothingLeftLeaveTheList) {
  TNodeMap nodes;
  // A deletion without any earlier version has nothing left to restore, so the whole entry goes.
  nodes[TString("gone")] = makeNode(TString("gone"), node_file, node_deleted, 3);
  // The assignment answers the element inside the map, so the reference is to the stored node and
  // not to the temporary.
  CFileSystemNode& waiting = nodes[TString("waiting")] = makeNode(TString("waiting"), node_file, node_waitingfordelete, 3);
  addVersion(waiting, node_current, 1, TString("1-waiting"));
  nodes[TString("kept")] = makeNode(TString("kept"), node_file, node_current, 3);
  CFileSystemNode& small = nodes[TString("small")] = makeNode(TString("small"), node_folder, node_current, 3, TString("s.zip"));
  // With this flag the cleanup is expected to go into the folder's items as well: in leaves and
  // stays remains.
  small.m_file.flags = kFilePackedFolder;
  small.m_children[TString("in")] = makeNode(TString("in"), node_file, node_waitingfordelete, 3);
  small.m_children[TString("stays")] = makeNode(TString("stays"), node_file, node_current, 3);

  array<int64_t> valid;
  valid.add(3);
  EXPECT_TRUE(cleanUpNodes(nodes, valid, 3));
  EXPECT_FALSE(nodes.contains(TString("gone")));
  ASSERT_TRUE(nodes.contains(TString("waiting")));
  // Its version 1 is still current, so the node must stay to carry that history, but its own
  // content is gone and it waits for upload again.
  EXPECT_EQ(nodes[TString("waiting")].m_state.state, node_waitingforupload);
  EXPECT_TRUE(nodes.contains(TString("kept")));
  EXPECT_FALSE(nodes[TString("small")].m_children.contains(TString("in")));
  EXPECT_TRUE(nodes[TString("small")].m_children.contains(TString("stays")));

  // With nothing to remove the answer is false, so the result tells whether the map was changed.
  TNodeMap clean;
  clean[TString("kept")] = makeNode(TString("kept"), node_file, node_current, 3);
  EXPECT_FALSE(cleanUpNodes(clean, valid, 3));
}

TEST(historycleanupTest, FolderBecomesItsNewestVersionAgainAndKeepsItsGenerations) {
  CFileSystemNode folder = makeNode(TString("d"), node_folder, node_waitingforupload, 9, TString("d"));
  folder.m_folderGenerations[9] = true;
  addVersion(folder, node_current, 2, TString(".savednodes/2-d"));
  CFileSystemNode& newest = addVersion(folder, node_current, 5, TString("d"));
  newest.m_folderGenerations[5] = true;
  newest.m_children[TString("c")] = makeNode(TString("c"), node_file, node_current, 5);
  // The newest version is current and agrees with the folder in type and storage name, so the
  // folder takes over its state, generation 5 and child c. That version then leaves the history,
  // and only version 2 remains.
  moveLastToCurrent(folder);
  EXPECT_EQ(folder.m_state.state, node_current);
  EXPECT_EQ(folder.m_state.generation, 5);
  EXPECT_EQ(folder.m_history.count(), 1u);
  EXPECT_TRUE(folder.m_children.contains(TString("c")));
  EXPECT_EQ(folder.m_folderGenerations.count(), 1u);
  // The generation set is the one thing not taken over: the folder's 9 stays and the version's 5
  // is dropped.
  EXPECT_TRUE(folder.m_folderGenerations.contains(9));

  // Another storage name, another type or another state: nothing changes.
  for (int variant = 0; variant < 3; ++variant) {
    CFileSystemNode other = makeNode(TString("d"), node_folder, node_waitingforupload, 9, TString("d"));
    CFileSystemNode& last = addVersion(other, node_current, 5, TString("d"));
    // Each pass spoils one condition alone, so the variant printed on failure tells which check is
    // missing.
    if (variant == 0) last.m_fileSystemName = TString("5-d");
    if (variant == 1) last.m_node.type = node_file;
    if (variant == 2) last.m_state.state = node_deleted;
    moveLastToCurrent(other);
    EXPECT_EQ(other.m_state.state, node_waitingforupload) << variant;
    EXPECT_EQ(other.m_history.count(), 1u) << variant;
  }
}

TEST(historycleanupTest, GenerationSetsOfEveryVersionAndOfSmallFolderItemsFold) {
  CFileSystemNode small = makeNode(TString("s"), node_folder, node_current, 10, TString("s.zip"));
  small.m_file.flags = kFilePackedFolder;
  small.m_folderGenerations[4] = true;
  addVersion(small, node_current, 4, TString("4-s")).m_folderGenerations[6] = true;
  small.m_children[TString("inner")].m_folderGenerations[4] = true;
  array<int64_t> valid;
  // The valid generations are listed from newest to oldest. Each entry moves to the smallest valid
  // generation not below it, so 4 becomes 5 and 6 becomes 8.
  valid.add(8);
  valid.add(5);
  removeUnusedGenerations(small, valid, 10);
  EXPECT_TRUE(small.m_folderGenerations.contains(5));
  EXPECT_TRUE(small.m_history.head()->m_element.m_folderGenerations.contains(8));
  EXPECT_TRUE(small.m_children[TString("inner")].m_folderGenerations.contains(5));
}

}  // namespace
