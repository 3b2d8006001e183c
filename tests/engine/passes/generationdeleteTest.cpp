/*
 * Checks how removeGenerationsAfterDelete prunes file versions against a list of valid
 * generations, and how handOverZipChildren passes children on. A typical test builds a node map,
 * sets the valid list, calls run and compares the nodes left, the report text and the operations
 * queued in the journal. Deletions are judged by that queue, not by looking for bodies on disk.
 * The fixture owns the journal, listener, statistics and valid list and lends them by pointer
 * through context, so calls within one test act on the same state. setValid has to come before run
 * unless a test wants the failure for an empty list.
 */
#include "engine/passes/generationdelete.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/passes/CDeleteItemListener.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/engine/records/FolderFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::nodeDifference;
using testsupport::text;

namespace {

// Holds the objects that SGenerationDelete points to, so they outlive each context built from them
// within a test.
class GenerationDeleteTest : public FolderTest {
 public:
  void SetUp() override {
    FolderTest::SetUp();
    // The pack test reads the stage 2 counters, so the stage is chosen before a deletion can book
    // anything.
    statistics.setStage(2);
  }

  // Returns a struct of borrowed pointers: the map passed in must outlive it. The whole map goes
  // in, not just the node being pruned, because a body may still be used by a sibling, as in the
  // shared pack test.
  SGenerationDelete context(TNodeMap& nodes) {
    SGenerationDelete c;
    c.m_folderNodes = &nodes;
    c.m_transaction = &transaction;
    c.m_listener = &listener;
    c.m_validGenerations = &valid;
    c.m_run = &m_run;
    c.m_statistics = &statistics;
    return c;
  }

  // Runs the deletion over every node of the map, as a folder pass does.
  bool run(TNodeMap& nodes, TString& text, EErrorCode& status) {
    bool changed = false;
    SGenerationDelete c = context(nodes);
    for (auto& entry : nodes) {
      // Text, changed and status are handed through the whole loop, so lines and flags from
      // several nodes gather in the same variables.
      removeGenerationsAfterDelete(c, SDeletePlace{0, TString("/src"), store()}, entry.m_value, changed, text, status);
      // Stopping here keeps the first failure in status and leaves the remaining nodes unvisited.
      if (status.isFailure()) break;
    }
    return changed;
  }

  // The queued operations as "type target size".
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    // Journal order is kept, so the comparisons also fix the sequence of operations. An operation
    // on a-body of type 2 with size 42 becomes "2 a-body 42".
    for (const CTransOper& op : transaction.m_operations)
      out.push_back(std::to_string(op.m_type) + " " + op.m_target.c_str() + " " + std::to_string(op.m_size));
    return out;
  }

  // Replaces the list instead of adding to it, so a second call in the same test starts from
  // empty.
  void setValid(std::initializer_list<int64_t> generations) {
    valid.removeAll();
    for (int64_t g : generations) valid.add(g);
  }

  CTransactionJournal transaction{0, true, 0};
  // Must stay declared before listener: members are initialized in declaration order, and listener
  // receives the address of this string.
  TString storePath = store();
  CDeleteItemListener listener{&storePath, &feedback};
  CTransactionStat statistics;
  array<int64_t> valid;
  SRunContext m_run = runContext();
};

// The valid list is left empty on purpose. The refusal must come before any change, so the map is
// compared with a copy taken beforehand, and the queue, which a partly done deletion would have
// filled, must be empty.
TEST_F(GenerationDeleteTest, WithoutValidGenerationNothingChanges) {
  TNodeMap nodes;
  nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 3);
  addVersion(nodes[TString("a")], node_current, 1, TString(".savednodes/1-a"));
  nodes[TString("lone")] = makeNode(TString("lone"), node_file, node_current, 2);
  TNodeMap before;
  // Copied before the run because the deletion works on the nodes in place.
  for (auto& entry : nodes) before[entry.m_key].copyFrom(entry.m_value, true);
  TString lines;
  EErrorCode status;
  const bool changed = run(nodes, lines, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(text(status.m_message), "cannot delete last backup");
  EXPECT_FALSE(changed);
  EXPECT_EQ(testsupport::nodeMapDifference(nodes, before, true, "nodes"), "");
  EXPECT_TRUE(queued().empty());
}

// The version was made in generation 3 and the newest valid one is 2, so no valid generation can
// show it. Its body is queued for deletion with the node's size of 42.
TEST_F(GenerationDeleteTest, LoneVersionInRemovedGenerationIsQueued) {
  TNodeMap nodes;
  nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 3, TString("a-body"));
  nodes[TString("a")].m_node.size = 42;
  setValid({2, 0});
  TString lines;
  EErrorCode status;
  EXPECT_TRUE(run(nodes, lines, status));
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(text(lines), "\n\tDelete file a with file system name a-body generation 3");
  // The node itself stays in the map although its only version is gone; the state marks it for a
  // new upload.
  EXPECT_EQ(nodes[TString("a")].m_state.state, node_waitingforupload);
  EXPECT_EQ(queued(), std::vector<std::string>({"2 a-body 42"}));
}

// Versions the valid generations still show stay; the others go, each body queued at most once.
TEST_F(GenerationDeleteTest, HistoryVersionsByUseOfTheirBodies) {
  TNodeMap nodes;
  // Two old versions of one file share a body that no valid version uses.
  CFileSystemNode& shared = nodes[TString("shared")] = makeNode(TString("shared"), node_file, node_current, 5);
  // Both versions get size 7, so a body counted twice would show up as a second operation or as a
  // size of 14.
  addVersion(shared, node_current, 1, TString(".savednodes/1-shared")).m_node.size = 7;
  addVersion(shared, node_current, 2, TString(".savednodes/1-shared")).m_node.size = 7;
  // A folder's old version keeps the stored folder of the current one; a file's old version with the
  // body of a valid version only leaves the history.
  CFileSystemNode& folder = nodes[TString("dir")] = makeNode(TString("dir"), node_folder, node_current, 4);
  addVersion(folder, node_current, 1, TString("dir"));
  CFileSystemNode& file = nodes[TString("same")] = makeNode(TString("same"), node_file, node_current, 4);
  addVersion(file, node_current, 2, TString("same"));
  // A version without body names nothing to delete.
  CFileSystemNode& nobody = nodes[TString("nobody")] = makeNode(TString("nobody"), node_link, node_current, 5);
  addVersion(nobody, node_current, 1, TString(".savednodes/1-nobody")).m_file.flags = kFileNoBody;
  // A name that would leave the folder is reported, never deleted.
  CFileSystemNode& evil = nodes[TString("evil")] = makeNode(TString("evil"), node_file, node_current, 5);
  addVersion(evil, node_current, 1, TString("../../outside"));
  // Generation 5 shows the current versions, including those made in 4, since nothing newer
  // replaced them. The history versions of generations 1 and 2 are superseded by then and are
  // candidates for removal.
  setValid({5, 0});

  TString lines;
  EErrorCode status;
  EXPECT_TRUE(run(nodes, lines, status));
  // The bad name in the evil node must not fail the run; it only produces the message checked at
  // the end.
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Comparing the whole queue also proves that dir, same, nobody and evil added no operation.
  EXPECT_EQ(queued(), std::vector<std::string>({"2 .savednodes/1-shared 7"}));
  EXPECT_EQ(nodes[TString("shared")].m_history.count(), 0u);
  ASSERT_EQ(nodes[TString("dir")].m_history.count(), 1u);
  // The folder version stays in the history, but in a waiting state, whereas the file version in
  // the same position is dropped.
  EXPECT_EQ(nodes[TString("dir")].m_history.head()->m_element.m_state.state, node_waitingfordelete);
  EXPECT_EQ(nodes[TString("same")].m_history.count(), 0u);
  EXPECT_EQ(nodes[TString("nobody")].m_history.count(), 0u);
  // The flag decides the wording: the version has a storage name, yet it is reported as having no
  // body.
  EXPECT_NE(text(lines).find("\n\tDelete link nobody with no body generation 1"), std::string::npos);
  EXPECT_NE(text(lines).find("\n\tDelete file shared with file system name .savednodes/1-shared generation 1"),
            std::string::npos);
  EXPECT_EQ(messagesStartingWith("invalid stored name"), std::vector<std::string>({"invalid stored name ../../outside"}));
}

// The old version of a is removed while b, made in generation 1 and still shown by generation 5,
// lives in the same pack. The pack therefore has to stay, and only the item's 100 bytes and one
// file are taken off the counters.
TEST_F(GenerationDeleteTest, ItemInSharedPackOnlyLeavesTheStatistics) {
  TNodeMap nodes;
  CFileSystemNode& a = nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 5);
  CFileSystemNode& old = addVersion(a, node_current, 1, TString("1_p_more_2.zip"));
  old.m_file.flags = kFileInPack;
  old.m_node.size = 100;
  CFileSystemNode& b = nodes[TString("b")] = makeNode(TString("b"), node_file, node_current, 1, TString("1_p_more_2.zip"));
  b.m_file.flags = kFileInPack;
  setValid({5});
  TString lines;
  EErrorCode status;
  EXPECT_TRUE(run(nodes, lines, status));
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(nodes[TString("a")].m_history.count(), 0u);
  // Nothing was booked before, so subtracting the item takes the counter from 0 to -100.
  EXPECT_EQ(statistics.m_stage2Bytes, -100);
  EXPECT_EQ(statistics.m_items.m_stage2Files, -1);
}

// The removed folder version refers to two packs: its own, which c1 shares, and a second one used
// by both c2 and c3. No valid version needs either, so each gets one operation.
TEST_F(GenerationDeleteTest, PackedFolderVersionQueuesEachUnusedPackOnce) {
  TNodeMap nodes;
  CFileSystemNode& f = nodes[TString("f")] = makeNode(TString("f"), node_folder, node_current, 5);
  CFileSystemNode& packed = addVersion(f, node_current, 1, TString("1_f_more_1.zip"));
  packed.m_file.flags = kFilePackedFolder;
  CFileSystemNode& c1 = packed.m_children[TString("c1")] =
      makeNode(TString("c1"), node_file, node_current, 1, TString("1_f_more_1.zip"));
  c1.m_file.flags = kFileInPack;
  CFileSystemNode& c2 = packed.m_children[TString("c2")] =
      makeNode(TString("c2"), node_file, node_current, 1, TString("0_o_more_1.zip"));
  c2.m_file.flags = kFileInPack;
  c2.m_node.size = 9;
  CFileSystemNode& c3 = packed.m_children[TString("c3")] =
      makeNode(TString("c3"), node_file, node_current, 1, TString("0_o_more_1.zip"));
  c3.m_file.flags = kFileInPack;
  c3.m_node.size = 9;
  setValid({5});
  TString lines;
  EErrorCode status;
  EXPECT_TRUE(run(nodes, lines, status));
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The second pack carries 9, the size of one child, not 18 for both.
  EXPECT_EQ(queued(), std::vector<std::string>({"2 1_f_more_1.zip 0", "2 0_o_more_1.zip 9"}));
  EXPECT_EQ(nodes[TString("f")].m_history.count(), 0u);
}

// The children have to pass over generation 2, which is waiting for deletion and is not marked as
// a packed folder here, and land in generation 1.
TEST_F(GenerationDeleteTest, HandOverZipChildrenToTheNextOlderPackedFolder) {
  CFileSystemNode node = makeNode(TString("f"), node_folder, node_current, 5);
  CFileSystemNode& older = addVersion(node, node_current, 1, TString("1_f.zip"));
  older.m_file.flags = kFilePackedFolder;
  addVersion(node, node_waitingfordelete, 2, TString("x"));
  // The reference older is used again after this append, so the history must not move its elements
  // when it grows.
  CFileSystemNode& removed = addVersion(node, node_current, 3, TString("3_f.zip"));
  removed.m_file.flags = kFilePackedFolder;
  removed.m_children[TString("c")] = makeNode(TString("c"), node_file, node_current, 3);
  handOverZipChildren(removed, node);
  // The children are moved, not copied: the removed version ends up empty and the older one owns
  // the child.
  EXPECT_TRUE(removed.m_children.isEmpty());
  ASSERT_EQ(older.m_children.count(), 1u);
  EXPECT_TRUE(older.m_children.contains(TString("c")));
}

// A stored folder is deleted by one operation; its contents are walked only for the size, and on
// storages with flat node files for the node files that lie outside the folders.
TEST_F(GenerationDeleteTest, StoredFolderSizeAndNodeFiles) {
  for (const int32_t mode : {0, 2}) {
    SCOPED_TRACE(mode);
    options.m_nodesMode = mode;
    // The mode is part of each name, so the second round does not collide with directories made by
    // the first.
    const std::string name = "sub" + std::to_string(mode);
    const std::string prefix = "prefix_" + std::to_string(mode);
    // Parents are listed before their subfolders because mkdir creates a single level at a time.
    for (const std::string& dir : {".computer/" + prefix, ".computer/" + prefix + "/nodes_0", name,
                                  name + "/.savednodes", name + "/deep", name + "/deep/.savednodes"})
      ASSERT_EQ(mkdir(sub(dir).c_str(), 0755), 0) << dir;
    CFolderNode stored;
    stored.m_destinationPath = p(name);
    stored.m_nodeFileName = TString((prefix + "/nodes_0/nodes_0_1.nds").c_str());
    CFileSystemNode& x = stored.m_nodes[TString("x")] = makeNode(TString("x"), node_file, node_current, 3);
    x.m_node.size = 10;
    addVersion(x, node_current, 1, TString(".savednodes/1-x")).m_node.size = 5;
    CFileSystemNode& deep = stored.m_nodes[TString("deep")] = makeNode(TString("deep"), node_folder, node_current, 1);
    // Must match the node file name of deepRecord below; it links the subfolder's entry to the
    // record holding y.
    deep.m_nodeFileName = TString((prefix + "/nodes_0/nodes_0_2.nds").c_str());
    CFolderNode deepRecord;
    deepRecord.m_destinationPath = p(name + "/deep");
    deepRecord.m_nodeFileName = deep.m_nodeFileName;
    deepRecord.m_nodes[TString("y")] = makeNode(TString("y"), node_file, node_current, 1);
    deepRecord.m_nodes[TString("y")].m_node.size = 7;
    EErrorCode status;
    saveRecord(stored, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    saveRecord(deepRecord, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

    // The journal belongs to the fixture and survives the loop, so operations left by the previous
    // mode would otherwise appear in this round's queue.
    transaction.reset();
    TNodeMap nodes;
    CFileSystemNode& node = nodes[TString(name.c_str())] =
        makeNode(TString(name.c_str()), node_folder, node_current, 4);
    // Ties the node to the saved record, from which the contents and their sizes are read.
    node.m_nodeFileName = stored.m_nodeFileName;
    // The folder dates from generation 4, later than the newest valid one, so the whole stored
    // folder goes.
    setValid({3, 0});
    SGenerationDelete c = context(nodes);
    bool changed = false;
    TString lines;
    removeGenerationsAfterDelete(c, SDeletePlace{0, TString("/src"), options.m_storageLocation}, node, changed, lines,
                                 status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // 10 + 5 + 7 for the items, 128 for the walked subfolder, 128 for the folder itself; in mode 0
    // 128 more for each of the two node files, elsewhere one serialize-delete for each.
    if (mode == 0) {
      // The items give 22, the two folders raise it to 278, and the two node files at 128 each
      // bring it to 534.
      EXPECT_EQ(queued(), std::vector<std::string>({"2 " + name + " 534"}));
    } else {
      // The node files are queued ahead of the folder, and their 256 bytes are booked on their own
      // operations, leaving 278 for the folder.
      EXPECT_EQ(queued(), std::vector<std::string>({"8 " + prefix + "/nodes_0/nodes_0_1.nds 128",
                                                    "8 " + prefix + "/nodes_0/nodes_0_2.nds 128",
                                                    "2 " + name + " 278"}));
    }
  }
}

}  // namespace
