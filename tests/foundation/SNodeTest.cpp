#include "foundation/SNode.h"

#include <gtest/gtest.h>

namespace {

TEST(SNode, FreshRecordsHoldTheirDefaults) {
  SNode node;
  EXPECT_EQ(node_node, node.type);
  EXPECT_EQ(0, node.mtime);
  EXPECT_EQ(0, node.size);
  EXPECT_EQ(-1, node.device);
  EXPECT_EQ(1u, sizeof(ENodeType));
  EXPECT_EQ(4, node_notanode);

  SFile file;
  EXPECT_EQ(0u, file.flags);
  EXPECT_TRUE(file.pieceHashes.isEmpty());
  EXPECT_EQ(-1, file.offset);
}

TEST(SFile, SetHashesReplacesTheDigestArray) {
  SFile file;
  file.pieceHashes.add("old 1");
  file.pieceHashes.add("old 2");
  file.pieceHashes.add("old 3");
  array<TString> digests;
  digests.add(TString::fromBytes("\x00\x01\x02", 3));
  digests.add("second");
  file.setHashes(digests);
  ASSERT_EQ(2u, file.pieceHashes.count());
  EXPECT_EQ(3, file.pieceHashes[0].length());
  EXPECT_TRUE(file.pieceHashes[1].sharesBufferWith(digests[1]));
  EXPECT_EQ(2u, file.pieceHashes.capacity()) << "the old places were freed first";

  file.setHashes(file.pieceHashes);  // its own array: nothing is lost
  ASSERT_EQ(2u, file.pieceHashes.count());
  EXPECT_STREQ("second", file.pieceHashes[1].c_str());

  file.setHashes(array<TString>());
  EXPECT_TRUE(file.pieceHashes.isEmpty());
}

}  // namespace
