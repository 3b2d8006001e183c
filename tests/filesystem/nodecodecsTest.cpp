/*
 * Tests how node records are turned into tagged byte fields and read back. The encode helper
 * writes a record into a buffer of exactly the announced size, and readField then parses those
 * bytes into another record. Records that already hold values are used as targets, which shows
 * what a read replaces, what it keeps and what it leaves alone on bad input.
 */
#include "filesystem/nodecodecs.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/HexBytes.h"
#include "tests/support/TStringText.h"

using testsupport::bytesOfHex;
using testsupport::hexOf;
using testsupport::text;

namespace {

// Ties fieldSize to writeField: the returned end pointer has to fall exactly on the end of the
// buffer that fieldSize announced.
template <class T>
std::vector<uint8_t> encode(uint8_t tag, const T& value) {
  std::vector<uint8_t> out(fieldSize(value));
  uint8_t* end = writeField(out.data(), tag, value);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
  return out;
}

TEST(nodecodecsTest, NodeFactsEncodeExactly) {
  SNode node;
  node.type = node_file;
  node.mtime = 777;
  node.size = 170;
  node.device = 3;
  const std::vector<uint8_t> bytes = encode('b', node);
  EXPECT_EQ(hexOf(bytes),
            "aa 62 aa a9 aa 61 01 aa 62 09 03 00 00 00 00 00 00 aa 63 aa aa a9 00 00 00 00 00 00 00 aa 64 03 00 00 "
            "00 00 00 00 00 aa a8");
  SNode back;
  ASSERT_TRUE(readField(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.type, node_file);
  EXPECT_EQ(back.mtime, 777);
  EXPECT_EQ(back.size, 170);
  EXPECT_EQ(back.device, 3);
}

TEST(nodecodecsTest, FileAndAttributesRoundTripAndAbsentContainersReadEmpty) {
  SFile file;
  file.flags = 0x4 | 0x2;
  file.offset = -1;
  file.pieceHashes.add(TString("\xAA\xAA"));
  file.pieceHashes.add(TString());
  std::vector<uint8_t> bytes = encode('k', file);
  SFile back;
  // Reading replaces the list and does not append to it: two hashes must come back, not three. The
  // empty hash counts as an entry.
  back.pieceHashes.add(TString("stale"));
  ASSERT_TRUE(readField(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.flags, file.flags);
  EXPECT_EQ(back.offset, -1);
  ASSERT_EQ(back.pieceHashes.count(), 2u);
  EXPECT_EQ(text(back.pieceHashes[0]), "\xAA\xAA");

  // A group with only the offset: the flags keep their value, the digests read back empty.
  const std::vector<uint8_t> onlyOffset = bytesOfHex("aa 6b aa a9 aa 61 05 00 00 00 00 00 00 00 aa a8");
  // The record is reused on purpose: it still holds flags 6 and two hashes from the read above.
  ASSERT_TRUE(readField(onlyOffset.data(), onlyOffset.size(), back));
  EXPECT_EQ(back.offset, 5);
  EXPECT_EQ(back.flags, file.flags);
  EXPECT_TRUE(back.pieceHashes.isEmpty());

  SAttributes attributes;
  attributes.attributes[TString("attr_mode")] = TString("420");
  // The length is passed because the value begins with a zero byte, where a C string would end.
  attributes.extendedAttributes[TString("user.x")] = TString::fromBytes("\0\xAA", 2);
  bytes = encode('c', attributes);
  SAttributes read;
  read.attributes[TString("stale")] = TString("x");
  ASSERT_TRUE(readField(bytes.data(), bytes.size(), read));
  EXPECT_EQ(read.attributes.count(), 1u);
  EXPECT_EQ(text(read.attributes[TString("attr_mode")]), "420");
  EXPECT_EQ(text(read.extendedAttributes[TString("user.x")]), std::string("\0\xAA", 2));
}

TEST(nodecodecsTest, MalformedGroupLeavesTheRecordAlone) {
  SNode node;
  node.mtime = 42;
  const std::vector<uint8_t> cases[] = {
      bytesOfHex("aa 62 aa a9 aa 61 01"),                          // no close
      bytesOfHex("aa 62 01 02"),                                   // no group
      bytesOfHex("aa 62 aa a9 aa 62 09 03 00 aa 61 01 aa a8"),     // mtime of 3 bytes
  };
  // All three cases read into the same record, so a value stored before the error was noticed
  // would show up here. The type was never set and must keep its initial node_node.
  for (const auto& bytes : cases) {
    EXPECT_FALSE(readField(bytes.data(), bytes.size(), node)) << hexOf(bytes);
    EXPECT_EQ(node.mtime, 42);
    EXPECT_EQ(node.type, node_node);
  }
}

}  // namespace
