/*
 * Checks what happens when a waiting node is asked for by name: a new name gets a node waiting for
 * upload, a deleted node becomes a waiting one with its deletion kept in the history, and a node
 * in another state stays as it is. The call changes the map in place, so the tests read the result
 * from the same map.
 */
#include "engine/tree/foundnode.h"

#include <gtest/gtest.h>

#include "tests/engine/tree/NodeTreeFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::nodeDifference;
using testsupport::text;

namespace {

TEST(foundnodeTest, NewNameGetsOneWaitingNodeAndASecondCallChangesNothing) {
  TNodeMap nodes;
  EErrorCode status;
  provideWaitingNode(nodes, TString("Report.txt"), status);
  provideWaitingNode(nodes, TString("Report.txt"), status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_EQ(nodes.count(), 1u);
  const CFileSystemNode& node = nodes.valueForKey(TString("Report.txt"));
  EXPECT_EQ(text(node.m_name), "Report.txt");
  EXPECT_EQ(node.m_state.state, node_waitingforupload);
  // Names compare exactly.
  provideWaitingNode(nodes, TString("report.txt"), status);
  EXPECT_EQ(nodes.count(), 2u);
}

TEST(foundnodeTest, DeletedNodeKeepsItsDeletedStateAsNewestVersion) {
  TNodeMap nodes;
  CFileSystemNode& node = nodes[TString("dir")];
  node = makeNode(TString("dir"), node_folder, node_deleted, 9);
  addVersion(node, node_current, 2, TString("2-dir"));
  addVersion(node, node_current, 5, TString("5-dir"));
  node.m_children[TString("x")] = makeNode(TString("x"), node_file, node_current, 9);
  // A deep copy keeps the earlier content, because the call rewrites the node inside the map.
  CFileSystemNode before;
  before.copyFrom(node, true);

  EErrorCode status;
  provideWaitingNode(nodes, TString("dir"), status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(node.m_state.state, node_waitingforupload);
  // The two earlier versions and the deletion make three, with the deletion at the tail as the
  // newest.
  ASSERT_EQ(node.m_history.count(), 3u);
  EXPECT_EQ(text(node.m_history.head()->m_element.m_fileSystemName), "2-dir");
  const CFileSystemNode& newest = node.m_history.tail()->m_element;
  EXPECT_EQ(newest.m_state.state, node_deleted);
  EXPECT_TRUE(newest.m_history.isEmpty());
  // Copying without history into a fresh node gives the old node with an empty history, which is
  // what the new version must equal; versions do not carry the versions before them.
  CFileSystemNode expected;
  expected.copyFrom(before, false);
  EXPECT_EQ(nodeDifference(expected, newest, true), "");
  // The child is now held twice, in the new version and still in the node itself.
  EXPECT_TRUE(node.m_children.contains(TString("x")));
}

TEST(foundnodeTest, NodesInOtherStatesStayAsTheyAre) {
  for (ENodeState state : {node_current, node_broken, node_waitingforupload, node_unknown, node_waitingfordelete}) {
    TNodeMap nodes;
    nodes[TString("f")] = makeNode(TString("f"), node_file, state, 3);
    EErrorCode status;
    provideWaitingNode(nodes, TString("f"), status);
    const CFileSystemNode& node = nodes.valueForKey(TString("f"));
    EXPECT_EQ(node.m_state.state, state);
    EXPECT_TRUE(node.m_history.isEmpty());
  }
}

}  // namespace
