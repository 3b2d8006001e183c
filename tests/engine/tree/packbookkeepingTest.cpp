/*
 * Checks the functions that count, rename and collect the storage names under which packed files
 * lie. The tests start from packedFolder, a small tree where one pack is used by current nodes,
 * history versions, a deleted node and the items of a folder. The expected counts follow from that
 * tree, so adding a node to it can alter several of them.
 */
#include "engine/tree/packbookkeeping.h"

#include <gtest/gtest.h>

#include "tests/engine/tree/NodeTreeFixture.h"

using testsupport::addVersion;
using testsupport::makeNode;
using testsupport::text;

namespace {

const TString kPack("12_a_more_3.zip");

// a and b packed in kPack (b only through a history version), c in another pack, "small" a current
// small folder whose items x (and, in a history version of its own, y) lie in kPack.
TNodeMap packedFolder() {
  TNodeMap nodes;
  CFileSystemNode& a = nodes[TString("a")] = makeNode(TString("a"), node_file, node_current, 12, kPack);
  a.m_file.flags = kFileInPack;
  addVersion(a, node_current, 10, kPack);
  CFileSystemNode& b = nodes[TString("b")] = makeNode(TString("b"), node_file, node_current, 12, TString("b"));
  addVersion(b, node_current, 11, kPack);
  nodes[TString("c")] = makeNode(TString("c"), node_file, node_current, 12, TString("9_c_more_1.zip"));
  // Carries the pack's name but is deleted: the counts leave it out, while a rename still has to
  // reach it.
  nodes[TString("gone")] = makeNode(TString("gone"), node_file, node_deleted, 12, kPack);
  CFileSystemNode& small =
      nodes[TString("small")] = makeNode(TString("small"), node_folder, node_current, 12, TString("small.zip"));
  small.m_file.flags = kFilePackedFolder;
  small.m_children[TString("x")] = makeNode(TString("x"), node_file, node_current, 12, kPack);
  CFileSystemNode& y = small.m_children[TString("y")] = makeNode(TString("y"), node_file, node_current, 12, TString("y"));
  addVersion(y, node_current, 11, kPack);
  return nodes;
}

TEST(packbookkeepingTest, ItemsLeftCountCurrentNodesOnlyAndIgnoreHistory) {
  TNodeMap nodes = packedFolder();
  const CFileSystemNode* a = nodes.lookup(TString("a"));
  // Without children only a counts; with them x inside small joins it, making 2. Skipping a takes
  // one off either way. The nodes b and y never count here, because only their history versions
  // lie in the pack.
  struct Case {
    bool countChildren;
    const CFileSystemNode* skip;
    unsigned expected;
  } cases[] = {{false, nullptr, 1}, {true, nullptr, 2}, {true, a, 1}, {false, a, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(numbersOfZippedItemsLeft(nodes, kPack, c.countChildren, c.skip, true), c.expected);
  // A pack whose only current user is a history version has no items left.
  EXPECT_EQ(numbersOfZippedItemsLeft(nodes, TString("nobody.zip"), true, nullptr, true), 0u);
}

TEST(packbookkeepingTest, FilesInZipCountsEachPathOnce) {
  TNodeMap nodes = packedFolder();
  // /a (node and version), /b (version), /small/x, /small/y (version).
  EXPECT_EQ(filesInZip(nodes, kPack, nullptr), 4u);
  EXPECT_EQ(filesInZip(nodes, kPack, nodes.lookup(TString("a"))), 4u);  // a's history version still counts /a
  // Skipping a folder leaves out its items too, so x and y go and only /a and /b remain.
  EXPECT_EQ(filesInZip(nodes, kPack, nodes.lookup(TString("small"))), 2u);
  EXPECT_EQ(filesInZip(nodes, TString("9_c_more_1.zip"), nullptr), 1u);
}

TEST(packbookkeepingTest, RenameReachesEveryDepth) {
  TNodeMap nodes = packedFolder();
  CFileSystemNode& small = nodes[TString("small")];
  CFileSystemNode& oldSmall = addVersion(small, node_current, 9, TString("9-small"));
  // The old name now also sits in a child of a history version, and below that in the child's own
  // history, the deepest place the rename has to reach.
  CFileSystemNode& z = oldSmall.m_children[TString("z")] = makeNode(TString("z"), node_file, node_current, 9, kPack);
  addVersion(z, node_current, 8, kPack);
  const TString moved(".savednodes/12-12_a_more_3.zip");
  renamePackReferences(nodes, kPack, moved);
  EXPECT_EQ(filesInZip(nodes, kPack, nullptr), 0u);
  EXPECT_EQ(text(z.m_history.head()->m_element.m_fileSystemName), text(moved));
  EXPECT_EQ(text(small.m_children[TString("x")].m_fileSystemName), text(moved));
  // The count of zero above does not cover deleted nodes, so this one is checked by itself.
  EXPECT_EQ(text(nodes[TString("gone")].m_fileSystemName), text(moved));
  EXPECT_EQ(text(nodes[TString("c")].m_fileSystemName), "9_c_more_1.zip");
}

TEST(packbookkeepingTest, CollectAndNotePacks) {
  TNodeMap nodes = packedFolder();
  // The name lies under .savednodes, which the last argument decides on: false leaves such names
  // out, true collects them too.
  nodes[TString("nested")] = makeNode(TString("nested"), node_file, node_current, 12, TString(".savednodes/1-p.zip"));
  TPackMap packs;
  collectZipFiles(nodes, packs, false);
  EXPECT_TRUE(packs.contains(kPack));
  EXPECT_TRUE(packs.contains(TString("small.zip")));
  // Items of small are collected as well, and by their storage name whether or not it ends in
  // .zip.
  EXPECT_TRUE(packs.contains(TString("y")));
  EXPECT_FALSE(packs.contains(TString(".savednodes/1-p.zip")));
  TPackMap all;
  collectZipFiles(nodes, all, true);
  EXPECT_TRUE(all.contains(TString(".savednodes/1-p.zip")));

  CFileSystemNode version = makeNode(TString("v"), node_folder, node_current, 3, TString("v.zip"));
  version.m_children[TString("i")] = makeNode(TString("i"), node_file, node_current, 3, TString("i.zip"));
  // The deleted item is there to be left out, so that v.zip and i.zip make the two entries
  // expected.
  version.m_children[TString("d")] = makeNode(TString("d"), node_file, node_deleted, 3, TString("d.zip"));
  TPackMap noted;
  notePackOfVersion(version, noted);
  EXPECT_EQ(noted.count(), 2u);
  // The map holds the address of the child inside version, so its entries are usable only as long
  // as version exists.
  EXPECT_EQ(noted.valueForKey(TString("i.zip")), version.m_children.lookup(TString("i")));
}

}  // namespace
