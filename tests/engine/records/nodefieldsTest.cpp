/*
 * Checks the byte encoding of file tree nodes and their containers by writing, reading back and
 * feeding in hand-made bytes. A field is the marker byte aa, a tag and its data; containers put a
 * four-byte count before their elements, and groups open with aa a9 and close with aa a8. The two
 * helpers size the buffer, write into it and check that both calls agree; tests then read through
 * readField or readNodeFields and compare with the fixture's difference functions or expected hex.
 */
#include "engine/records/nodefields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/HexBytes.h"

using testsupport::bytesOfHex;
using testsupport::hexOf;
using testsupport::makeNode;
using testsupport::nodeDifference;
using testsupport::nodeMapDifference;
using testsupport::richFolder;
using testsupport::text;

namespace {

template <class T>
std::vector<uint8_t> encode(uint8_t tag, const T& value) {
  std::vector<uint8_t> out(fieldSize(value));
  // writeField is given no buffer length, so fieldSize has to be exact; the check after it catches
  // a size and a write that disagree.
  uint8_t* end = writeField(out.data(), tag, value);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
  return out;
}

std::vector<uint8_t> nodeBytes(const CFileSystemNode& node) {
  std::vector<uint8_t> out(nodeFieldsSize(node));
  uint8_t* end = writeNodeFields(out.data(), node);
  EXPECT_EQ(static_cast<size_t>(end - out.data()), out.size());
  return out;
}

// Names made of the marker byte aa, and an empty name, must come back whole although aa also
// starts each field.
TEST(nodefieldsTest, NodeMapRoundTripsMemberByMember) {
  TNodeMap nodes;
  nodes[TString("folder\xAA")] = richFolder(TString("folder\xAA"));
  nodes[TString("\xAA\xAA\xAA")] = makeNode(TString("\xAA\xAA\xAA"), node_file, node_waitingforupload, -1);
  nodes[TString("")] = makeNode(TString(""), node_link, node_current, 0, TString("x\xAA"));
  const std::vector<uint8_t> bytes = encode('a', nodes);
  TNodeMap back;
  // Reading replaces what the map held: this entry must be gone afterwards.
  back[TString("stale")] = makeNode(TString("stale"), node_file, node_current, 1);
  ASSERT_TRUE(readField(bytes.data(), bytes.size(), back));
  EXPECT_EQ(nodeMapDifference(nodes, back, false, "nodes"), "");
  // The history order, oldest first, survives.
  const CFileSystemNode& folder = back.valueForKey(TString("folder\xAA"));
  std::vector<int64_t> generations;
  for (const CFileSystemNode& version : folder.m_history) generations.push_back(version.m_state.generation);
  EXPECT_EQ(generations, (std::vector<int64_t>{3, 5, 7}));
}

// Three members are set to values that must not survive: changed comes back true, folderExistence
// undefined and the exclusion reason empty. The flags excluded and mountPoint are stored, which
// the last two checks show.
TEST(nodefieldsTest, TransientMembersAreNotWritten) {
  CFileSystemNode node = makeNode(TString("f"), node_folder, node_current, 4);
  node.m_state.changed = false;
  node.m_state.folderExistence = folder_shouldnotexist;
  node.m_state.excluded = true;
  node.m_state.mountPoint = true;
  node.m_exclusionReason = TString("excluded by rule");
  TNodeMap nodes;
  nodes[TString("f")] = node;
  const std::vector<uint8_t> bytes = encode('a', nodes);
  TNodeMap back;
  ASSERT_TRUE(readField(bytes.data(), bytes.size(), back));
  const CFileSystemNode& read = back.valueForKey(TString("f"));
  EXPECT_TRUE(read.m_state.changed);
  EXPECT_EQ(read.m_state.folderExistence, folder_notdefined);
  EXPECT_TRUE(read.m_exclusionReason.isEmpty());
  EXPECT_TRUE(read.m_state.excluded);
  EXPECT_TRUE(read.m_state.mountPoint);
}

TEST(nodefieldsTest, FieldsInAnotherOrderOrMissingStillRead) {
  CFileSystemNode written = makeNode(TString("n"), node_file, node_current, 6, TString("stored"));
  written.m_node.size = 9;
  // Written in reverse order: every field is found wherever it stands.
  std::vector<uint8_t> reversed;
  auto append = [&](const std::vector<uint8_t>& field) { reversed.insert(reversed.end(), field.begin(), field.end()); };
  append(encode('l', written.m_state));
  append(encode('f', written.m_fileSystemName));
  append(encode('b', written.m_node));
  append(encode('a', written.m_name));
  CFileSystemNode target;
  CFieldReader reader(reversed.data(), reversed.size());
  ASSERT_TRUE(readNodeFields(reader, target));
  EXPECT_EQ(nodeDifference(written, target, true), "");

  // Only a name: scalars keep their values, maps, lists and digests end empty.
  CFileSystemNode prior = richFolder(TString("prior"));
  const std::vector<uint8_t> onlyName = encode('a', TString("renamed"));
  CFieldReader nameOnly(onlyName.data(), onlyName.size());
  ASSERT_TRUE(readNodeFields(nameOnly, prior));
  EXPECT_EQ(text(prior.m_name), "renamed");
  // A string that is absent is kept like the scalars, so reading into a used node mixes old and
  // new values; a fresh one has nothing to mix.
  EXPECT_EQ(text(prior.m_fileSystemName), "stored\xAA");
  EXPECT_EQ(prior.m_state.generation, 8);
  EXPECT_EQ(prior.m_file.flags, kFilePackedFolder | 0x100);
  EXPECT_TRUE(prior.m_history.isEmpty());
  EXPECT_TRUE(prior.m_children.isEmpty());
  EXPECT_TRUE(prior.m_folderGenerations.isEmpty());
  EXPECT_TRUE(prior.m_attributes.attributes.isEmpty());
  EXPECT_TRUE(prior.m_attributes.extendedAttributes.isEmpty());
  EXPECT_TRUE(prior.m_file.pieceHashes.isEmpty());
}

TEST(nodefieldsTest, EmptyNodeEncodesEveryFieldInWriterOrder) {
  const CFileSystemNode node;
  const std::vector<uint8_t> bytes = nodeBytes(node);
  // With groups in parentheses the expected string reads a, b(abcd), c(ab), d, f, k(ac), e,
  // l(abcd), m, o, p, so the writer does not follow the alphabet. Tag n, which marks elements
  // inside containers, is left out.
  std::string tags;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xAA && bytes[i + 1] >= 'a' && bytes[i + 1] <= 'p' && bytes[i + 1] != 'n') tags += static_cast<char>(bytes[i + 1]);
  // Top-level tags and the tags inside the groups of m_node, m_attributes, m_file and m_state.
  EXPECT_EQ(tags, "ababcdcabdfkacelabcdmop");
  // An empty list still takes six bytes: marker, tag d (64) and a zero count.
  EXPECT_EQ(hexOf(encode('d', node.m_history)), "aa 64 00 00 00 00");
}

TEST(nodefieldsTest, GenerationSetEncodesKeysAndFlags) {
  // The key's lowest byte equals the marker. It is written as aa aa a9 followed by the seven zero
  // bytes, so the eight-byte key takes ten bytes; the flag follows in its own n field.
  TGenerationSet generations;
  generations[0xAA] = true;
  EXPECT_EQ(hexOf(encode('m', generations)), "aa 6d 01 00 00 00 aa 6e aa aa a9 00 00 00 00 00 00 00 aa 6e 01");
  const std::vector<uint8_t> bytes = encode('m', generations);
  TGenerationSet back;
  back[1] = true;
  ASSERT_TRUE(readField(bytes.data(), bytes.size(), back));
  EXPECT_EQ(back.count(), 1u);
  EXPECT_TRUE(back.valueForKey(0xAA));
}

// Counts beyond the elements present, negative or huge counts and lengths are refused without
// reading past the field (the suite runs under ASan and UBSan) and without a large allocation.
TEST(nodefieldsTest, MalformedContainersAreRejected) {
  const std::string name = "aa 6e 01 00 00 00 aa 6e 61 ";
  const std::string emptyGroup = "aa 6e aa a9 aa a8";
  // Each case starts as a map field: aa 61 and a four-byte signed count, lowest byte first. So ff
  // ff ff ff is -1, ff ff ff 7f is 2147483647 and f0 ff ff ff is -16.
  const std::string cases[] = {
      "aa 61 02 00 00 00 " + name + emptyGroup,          // two announced, one present
      "aa 61 ff ff ff ff " + name + emptyGroup,          // negative count
      "aa 61 ff ff ff 7f " + name + emptyGroup,          // huge count
      "aa 61 01 00 00 00 aa 6e ff ff ff 7f aa 6e 61 " + emptyGroup,  // huge name length
      "aa 61 01 00 00 00 aa 6e f0 ff ff ff aa 6e 61 " + emptyGroup,  // negative name length
      "aa 61 01 00 00 00 " + name + "aa 6e aa a9",       // group not closed
      "aa 61 01 00 00 00 " + name + "aa 6e 00 aa a9 aa a8",  // data where the group should open
      "aa 61 01 00 00 00 " + name + "aa 6e aa a9 aa 62 aa a9 aa 62 01 aa a8 aa a8",  // 1-byte mtime
  };
  for (const std::string& hex : cases) {
    const std::vector<uint8_t> bytes = bytesOfHex(hex);
    TNodeMap nodes;
    EXPECT_FALSE(readField(bytes.data(), bytes.size(), nodes)) << hex;
  }
  // Announces five versions and holds one.
  const std::vector<uint8_t> history = bytesOfHex("aa 64 05 00 00 00 " + emptyGroup);
  TNodeList list;
  EXPECT_FALSE(readField(history.data(), history.size(), list));
  // The key has two bytes where a generation takes eight.
  const std::vector<uint8_t> generations = bytesOfHex("aa 6d 01 00 00 00 aa 6e 01 02 aa 6e 01");
  TGenerationSet set;
  EXPECT_FALSE(readField(generations.data(), generations.size(), set));
}

// The reader refuses 300 levels below the root yet accepts 100, so its limit lies between; the
// writer encodes both.
TEST(nodefieldsTest, NestingDeeperThanAnyStoredTreeIsRefused) {
  CFileSystemNode root = makeNode(TString("r"), node_folder, node_current, 1);
  CFileSystemNode* at = &root;
  // The assignment yields the child stored in the map, so the pointer descends one level each
  // round.
  for (int i = 0; i < 300; ++i) at = &(at->m_children[TString("d")] = makeNode(TString("d"), node_folder, node_current, 1));
  TNodeMap nodes;
  nodes[TString("r")] = root;
  const std::vector<uint8_t> bytes = encode('a', nodes);
  TNodeMap back;
  EXPECT_FALSE(readField(bytes.data(), bytes.size(), back));

  TNodeMap shallow;
  CFileSystemNode* level = &shallow[TString("r")];
  for (int i = 0; i < 100; ++i) level = &level->m_children[TString("d")];
  const std::vector<uint8_t> ok = encode('a', shallow);
  EXPECT_TRUE(readField(ok.data(), ok.size(), back));
}

}  // namespace
