/*
 * Pins down how a single tree node behaves: the values it starts with, the lookup of the version
 * valid at a generation, copying with and without history, and the helpers that name a state and
 * add up packed sizes. Trees come from the fixture's builders, and copies are checked with
 * nodeDifference, whose empty answer means equal. Each test builds its own nodes, so they can run
 * in any order.
 */
#include "engine/tree/CFileSystemNode.h"

#include <gtest/gtest.h>

#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/TStringText.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::nodeDifference;
using testsupport::richFolder;
using testsupport::text;

namespace {

TEST(CFileSystemNodeTest, NewNodeHasTheDocumentedDefaults) {
  CFileSystemNode node;
  EXPECT_EQ(node.m_node.type, node_node);
  EXPECT_EQ(node.m_node.device, -1);
  EXPECT_EQ(node.m_file.offset, -1);
  EXPECT_EQ(node.m_file.flags, 0u);
  EXPECT_EQ(node.m_state.state, node_unknown);
  EXPECT_EQ(node.m_state.generation, 0);
  // A fresh node counts as changed even though its state is still unknown.
  EXPECT_TRUE(node.m_state.changed);
  EXPECT_FALSE(node.m_state.excluded);
  EXPECT_FALSE(node.m_state.mountPoint);
  EXPECT_EQ(node.m_state.folderExistence, folder_notdefined);
  EXPECT_EQ(node.m_children.binCount(), 17u);
}

// History 3 (current), 5 (deleted), node 8 (current), plus a version waiting for upload at 4 that
// the lookup must skip.
TEST(CFileSystemNodeTest, VersionLookupGivesTheVersionValidAtEachGeneration) {
  CFileSystemNode node = makeNode(TString("a.txt"), node_file, node_current, 8);
  // The cases below compare addresses, so the references to versions 3 and 5 have to survive later
  // additions. They do because the history is a linked list and its elements stay where they are.
  CFileSystemNode& at3 = addVersion(node, node_current, 3, TString("3-a.txt"));
  addVersion(node, node_waitingforupload, 4, TString("4-a.txt"));
  CFileSystemNode& at5 = addVersion(node, node_deleted, 5, TString("5-a.txt"));
  // The answer is the newest current or deleted version whose generation is not above the one
  // asked for. Asking 7 gives the deletion at 5, asking 4 passes over the waiting version and
  // gives 3, and asking 2 gives null because nothing is that old. A deletion is answered like any
  // other version, so a caller has to look at the state of what it gets.
  struct Case {
    int64_t asked;
    const CFileSystemNode* expected;
  } cases[] = {{9, &node}, {8, &node}, {7, &at5}, {6, &at5}, {5, &at5}, {4, &at3}, {3, &at3}, {2, nullptr},
               {-1, nullptr}, {INT64_MIN, nullptr}};
  for (const Case& c : cases) EXPECT_EQ(node.provideNodeWithGeneration(c.asked), c.expected) << c.asked;
}

TEST(CFileSystemNodeTest, VersionLookupSkipsStatesThatAreNotCurrentOrDeleted) {
  for (ENodeState state : {node_unknown, node_waitingforupload, node_broken, node_waitingfordelete}) {
    CFileSystemNode node = makeNode(TString("a"), node_file, state, 8);
    // Even at its own generation a node in one of these states does not answer for itself; once a
    // current version 2 exists, the lookup falls back to that.
    EXPECT_EQ(node.provideNodeWithGeneration(8), nullptr) << static_cast<int>(state);
    CFileSystemNode& old = addVersion(node, node_current, 2, TString("2-a"));
    EXPECT_EQ(node.provideNodeWithGeneration(8), &old) << static_cast<int>(state);
  }
  // Negative generations are ordinary numbers to the lookup: -5 is found at -5 and is too new for
  // -6.
  CFileSystemNode negative = makeNode(TString("n"), node_file, node_current, -5);
  EXPECT_EQ(negative.provideNodeWithGeneration(-5), &negative);
  EXPECT_EQ(negative.provideNodeWithGeneration(-6), nullptr);
}

TEST(CFileSystemNodeTest, CopyFromWithHistoryMakesAnExactDeepCopy) {
  const CFileSystemNode source = richFolder(TString("src"));
  CFileSystemNode target;
  target.copyFrom(source, true);
  EXPECT_EQ(nodeDifference(source, target, true), "");
  // Deep: changing the copy's nested child leaves the source alone.
  target.m_children[TString("sub")].m_children[TString("deep\xAA")].m_name = TString("changed");
  EXPECT_EQ(text(source.m_children.valueForKey(TString("sub")).m_children.valueForKey(TString("deep\xAA")).m_name),
            "deep\xAA");
}

TEST(CFileSystemNodeTest, CopyFromWithoutHistoryKeepsTheTargetsHistoryAndStillCopiesChildrenDeeply) {
  const CFileSystemNode source = richFolder(TString("src"));
  CFileSystemNode target = makeNode(TString("t"), node_file, node_current, 1);
  addVersion(target, node_current, 0, TString("0-t"));
  target.copyFrom(source, false);
  // Passing false leaves the target's own history alone: 0-t is still there and none of the
  // source's three versions was added.
  ASSERT_EQ(target.m_history.count(), 1u);
  EXPECT_EQ(text(target.m_history.head()->m_element.m_fileSystemName), "0-t");
  // Everything else, the children with their own histories, is the source's.
  CFileSystemNode expected;
  // The expectation is a full copy with its top-level history emptied. The target's is emptied
  // too, since the two differ on purpose; the histories further down stay in the comparison.
  expected.copyFrom(source, true);
  expected.m_history.removeAll();
  target.m_history.removeAll();
  EXPECT_EQ(nodeDifference(expected, target, true), "");
}

TEST(CFileSystemNodeTest, CopyChildrenMergesAndCopyNodeAttributesReplaces) {
  CFileSystemNode source;
  source.m_children[TString("a")] = makeNode(TString("a"), node_file, node_current, 7, TString("new-a"));
  CFileSystemNode target;
  target.m_children[TString("a")] = makeNode(TString("a"), node_file, node_current, 1, TString("old-a"));
  target.m_children[TString("b")] = makeNode(TString("b"), node_file, node_current, 1);
  CFileSystemNode merged;
  merged.copyFrom(target, true);
  // Merging overwrites a, which both maps hold, and keeps b, which only the target has.
  merged.copyChildren(source.m_children);
  EXPECT_EQ(merged.m_children.count(), 2u);
  EXPECT_EQ(text(merged.m_children.valueForKey(TString("a")).m_fileSystemName), "new-a");
  EXPECT_TRUE(merged.m_children.contains(TString("b")));

  // Replacing drops b because the source lacks it, yet the target's history has to survive, hence
  // the version added here.
  addVersion(target, node_deleted, 0, TString("kept"));
  copyNodeAttributes(target, source);
  EXPECT_EQ(target.m_children.count(), 1u);
  EXPECT_EQ(target.m_history.count(), 1u);
}

TEST(CFileSystemNodeTest, NodeStateNames) {
  struct Case {
    int state;
    const char* name;
  } cases[] = {{0, "unknown"}, {1, "waiting for upload"}, {2, "current"},           {3, "broken"},
               {4, "deleted"}, {5, "waiting for delete"}, {6, "node state unknown"}, {255, "node state unknown"}};
  // The names are tied to the numeric values, so reordering the states breaks this test. 6 and 255
  // name no state and have to give the fallback text.
  for (const Case& c : cases) EXPECT_EQ(text(nodeStateName(static_cast<ENodeState>(c.state))), c.name);
}

TEST(CFileSystemNodeTest, PackedItemSizeByType) {
  // The size handed in is 5000 each time: a file adds it in full, a folder or a link a flat 128.
  // The two placeholder types add nothing and report an error, while type 9 adds nothing and
  // reports nothing.
  struct Case {
    int type;
    int64_t expectedGrowth;
    const char* message;
  } cases[] = {{node_file, 5000, ""},
               {node_folder, 128, ""},
               {node_link, 128, ""},
               {node_node, 0, "wrong node_node node type for item"},
               {node_notanode, 0, "wrong node_notanode node type for item"},
               {9, 0, ""}};
  for (const Case& c : cases) {
    int64_t packSize = 1000;
    EErrorCode status;
    // Starting from a failure proves that the call resets the status; with a fresh one, the cases
    // without a message would pass even if it were never touched.
    status.setFailure("stale");
    addPackedItemSize(packSize, static_cast<ENodeType>(c.type), 5000, TString("item"), status);
    EXPECT_EQ(packSize, 1000 + c.expectedGrowth) << c.type;
    EXPECT_EQ(text(status.m_message), c.message) << c.type;
    EXPECT_EQ(status.m_level, c.message[0] ? 2 : 0) << c.type;
  }
}

}  // namespace
