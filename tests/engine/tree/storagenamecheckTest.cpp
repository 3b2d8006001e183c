/*
 * Runs checkDuplicateStorageNames over small node maps in memory and looks at what it leaves in
 * the map, the caller's index and seen maps, the feedback and the status. Nodes whose storage
 * names differ only in case collide and are taken out of the map. Packed, excluded and bodiless
 * nodes pass, and so does a node's own history.
 */
#include "engine/tree/storagenamecheck.h"

#include <gtest/gtest.h>

#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/RecordingFeedback.h"

using testsupport::addVersion;
using testsupport::CRecordingFeedback;
using testsupport::makeNode;
using testsupport::text;

namespace {

CFileSystemNode file(const char* name, const char* storage, ENodeState state = node_current) {
  return makeNode(TString(name), node_file, state, 5, TString(storage));
}

TEST(storagenamecheckTest, CaseVariantsAreBothRemovedWithTheMessage) {
  TNodeMap nodes;
  nodes[TString("Report.txt")] = file("Report.txt", "Report.txt");
  // One node is current and the other still waits for upload: both states take part in the
  // comparison.
  nodes[TString("report.txt")] = file("report.txt", "report.txt", node_waitingforupload);
  nodes[TString("other")] = file("other", "other");
  TStorageNameIndex index, seen;
  CRecordingFeedback feedback;
  EErrorCode status;
  checkDuplicateStorageNames(TString("/Users/joe"), nodes, index, seen, &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  EXPECT_EQ(nodes.count(), 1u);
  EXPECT_TRUE(nodes.contains(TString("other")));
  // The index holds pointers to nodes, so an entry left for a removed node would point at memory
  // the map has given up.
  EXPECT_FALSE(index.contains(TString("report.txt")));
  EXPECT_FALSE(seen.contains(TString("report.txt")));
  EXPECT_TRUE(index.contains(TString("other")));
  ASSERT_EQ(feedback.texts().size(), 1u);
  EXPECT_EQ(feedback.texts()[0], "TESSALY BUG: two nodes /Users/joe/report.txt with same name, remove both");
  EXPECT_EQ(feedback.events().size(), 1u);
}

TEST(storagenamecheckTest, PackedItemsExcludedAndBodilessNodesPass) {
  TNodeMap nodes;
  for (const char* name : {"a", "b", "c"}) {
    nodes[TString(name)] = file(name, "1_a_more_3.zip");
    nodes[TString(name)].m_file.flags = kFileInPack;
  }
  // The link's name differs from the pack's only in case; kFileNoBody is what keeps it from
  // colliding.
  nodes[TString("link")] = makeNode(TString("link"), node_link, node_current, 5, TString("1_A_more_3.zip"));
  nodes[TString("link")].m_file.flags = kFileNoBody;
  // As an unpacked file under the pack's name this node would collide if it were not excluded on
  // the next line.
  nodes[TString("skip")] = file("skip", "1_a_more_3.zip", node_waitingforupload);
  nodes[TString("skip")].m_state.excluded = true;
  nodes[TString("new")] = file("new", "", node_waitingforupload);
  TStorageNameIndex index, seen;
  EErrorCode status;
  checkDuplicateStorageNames(TString("/f"), nodes, index, seen, nullptr, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(nodes.count(), 6u);
  EXPECT_TRUE(index.contains(TString("1_a_more_3.zip")));
}

TEST(storagenamecheckTest, HistoryBodiesReserveTheirNames) {
  // A current file under the name another node's history body keeps in the folder collides; a
  // node's own history never collides with it.
  TNodeMap nodes;
  CFileSystemNode& folder = nodes[TString("d")] = makeNode(TString("d"), node_folder, node_current, 5, TString("d"));
  addVersion(folder, node_current, 2, TString("d"));
  CFileSystemNode& old = nodes[TString("old")] = file("old", "5-old");
  addVersion(old, node_current, 2, TString("2-old"));
  // 2-OLD folds to 2-old, the name of the version added to old above, while old's current name
  // 5-old plays no part.
  nodes[TString("clash")] = file("clash", "2-OLD");
  TStorageNameIndex index, seen;
  CRecordingFeedback feedback;
  EErrorCode status;
  checkDuplicateStorageNames(TString("/f"), nodes, index, seen, &feedback, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(nodes.contains(TString("d")));
  EXPECT_FALSE(nodes.contains(TString("clash")));
  EXPECT_EQ(feedback.texts().size(), 1u);
  // The folder keeps its name.
  EXPECT_TRUE(index.contains(TString("d")));
}

TEST(storagenamecheckTest, CaseFoldingFailureEndsTheCheck) {
  TNodeMap nodes;
  // The byte 0xFF never occurs in UTF-8, so the name cannot be folded. The check then reports the
  // failure and leaves the node in the map.
  nodes[TString("x")] = file("x", "bad\xFF");
  TStorageNameIndex index, seen;
  EErrorCode status;
  checkDuplicateStorageNames(TString("/f"), nodes, index, seen, nullptr, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(nodes.count(), 1u);
}

}  // namespace
