/*
 * Checks how a folder's node record is written to and read from a file, and how its paths are set
 * up. Most tests save a filled record through the fixture, load the file into another record that
 * already holds values, and look at what was replaced and what survived. Successful reads replace
 * the nodes, while failed reads must leave the record as it was. Other tests compare the exact
 * bytes of the stream or seal a stream written by hand, so that single format rules can be tested.
 */
#include "engine/records/CFolderNode.h"

#include <gtest/gtest.h>

#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TempFolder.h"

using testsupport::addVersion;
using testsupport::CTempFolder;
using testsupport::hexOf;
using testsupport::makeNode;
using testsupport::nodeMapDifference;
using testsupport::readFileBytes;
using testsupport::richFolder;
using testsupport::text;
using testsupport::writeFileBytes;

namespace {

class CFolderNodeTest : public ::testing::Test {
 protected:
  TString path(const char* name) const { return TString(m_folder.sub(name).c_str()); }

  // Sets the version of the passed record to 1 before writing, which is why the tests expect 1 in
  // the files made here.
  void save(CFolderNode& record, const TString& file, bool compressed, const TString& key, EErrorCode& status) {
    SEncryptionParams params;
    params.key = key;
    params.counterMode = 1;
    SSha256 sha;
    record.m_version = 1;
    record.serialize(compressed, file, params, sha, &m_unix, nullptr, nullptr, status, false, false);
  }
  // Must be told whether the file is compressed, and with the same key as for save; a wrong choice
  // of frame is an error, not something it detects and adapts to.
  void load(CFolderNode& record, const TString& file, bool compressed, const TString& key, EErrorCode& status) {
    SEncryptionParams params;
    params.key = key;
    params.counterMode = 1;
    SSha256 sha;
    record.deserialize(compressed, file, params, sha, &m_unix, nullptr, nullptr, status);
  }

  static void fill(CFolderNode& record) {
    record.m_nodes[TString("dir\xAA")] = richFolder(TString("dir\xAA"));
    // The reference points into the map, so the folder is inserted first and no node is added
    // while the reference is in use.
    CFileSystemNode& file = record.m_nodes[TString("a.txt")] = makeNode(TString("a.txt"), node_file, node_current, 8);
    file.m_node.mtime = 777;
    file.m_node.size = 170;
    file.m_node.device = 3;
    addVersion(file, node_current, 3, TString(".savednodes/3-a.txt"));
    // A deleted version has no saved file, hence the empty name between two versions that have
    // one.
    addVersion(file, node_deleted, 5, TString());
    addVersion(file, node_current, 6, TString("6-a.txt"));
    // Negative numbers show that the sign survives. The second reserved field is left alone on
    // purpose of the later check for its default, -1.
    record.m_transactionStat.m_stage1Bytes = -170;
    record.m_transactionStat.m_stage1Volume = 0xAA;
    record.m_transactionStat.m_reserved1 = 12345;
    record.m_transactionStat.m_stage2Bytes = 5;
    record.m_transactionStat.m_stage2Volume = 6;
    record.m_transactionStat.m_items.m_stage1Folders = 1;
    record.m_transactionStat.m_items.m_stage2NodeFiles = -9;
  }

  CTempFolder m_folder;
  CUnixFileSystem m_unix;
};

TEST_F(CFolderNodeTest, EmptyRecordIsThe174ByteStream) {
  CFolderNode record;
  // The subfolders a pass queued are working state: they change nothing in the file.
  record.m_nextItem.setNextItem(TString("/src/sub"), TString("/store/sub"), TString(""), TString(""), -1, 1);
  EErrorCode status;
  save(record, path("nodes.nds"), false, TString(), status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  std::string bytes;
  ASSERT_TRUE(readFileBytes(m_folder.sub("nodes.nds"), bytes));
  // The frame header takes 16 bytes. The stream has 6 for the empty node map, 4 to open the group
  // 'b', 60 for its six numbers, 4 to open the inner group, 90 for nine counters, 4 to close both
  // groups and 6 for the version, which makes 174.
  ASSERT_EQ(bytes.size(), 16u + 174u);
  const std::string zero = " 00 00 00 00 00 00 00 00";
  const std::string minusOne = " ff ff ff ff ff ff ff ff";
  std::string counters;
  // The tags 'a' to 'i' are the bytes 61 to 69, each followed by an eight-byte zero.
  for (char tag = 'a'; tag <= 'i'; ++tag) counters += std::string(" aa 6") + std::to_string(tag - 'a' + 1) + zero;
  // The pair aa a9 opens a group and aa a8 closes it. The version comes last, as tag 63 with the
  // value 1 that save has set.
  const std::string expected = "aa 61 00 00 00 00 aa 62 aa a9 aa 61" + zero + " aa 62" + zero + " aa 63" + minusOne +
                               " aa 64" + minusOne + " aa 65" + zero + " aa 66" + zero + " aa 67 aa a9" + counters +
                               " aa a8 aa a8 aa 63 01 00 00 00";
  EXPECT_EQ(hexOf(bytes.substr(16)), expected);

  // Reading a file keeps the queue of the record read into.
  CFolderNode reread;
  reread.m_nextItem.setNextItem(TString("/src/x"), TString("/store/x"), TString(""), TString(""), 7, 2);
  load(reread, path("nodes.nds"), false, TString(), status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  STakenItem taken;
  // The item queued before the load comes out first, and the second pop finds nothing, so the file
  // neither removed nor added an entry.
  ASSERT_TRUE(reread.m_nextItem.popNextItem(taken));
  EXPECT_STREQ(taken.m_item.m_sourcePath.c_str(), "/src/x");
  EXPECT_EQ(taken.m_item.m_folderTime, 7);
  EXPECT_FALSE(reread.m_nextItem.popNextItem(taken));
}

TEST_F(CFolderNodeTest, RecordRoundTripsInEveryFrame) {
  TString key;
  EErrorCode status;
  aesKeyFromPassword(TString("secret"), key, status);
  ASSERT_TRUE(status.isSuccess());
  struct Case {
    bool compressed;
    bool encrypted;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    // Each combination gets its own file name, so no case can read what another one left.
    const TString file = path(c.compressed ? (c.encrypted ? "ce.nds" : "c.nds") : (c.encrypted ? "pe.nds" : "p.nds"));
    const TString useKey = c.encrypted ? key : TString();
    CFolderNode written;
    fill(written);
    save(written, file, c.compressed, useKey, status);
    ASSERT_TRUE(status.isSuccess()) << text(status.m_message);

    CFolderNode read;
    // This node is not in the file. It has to disappear, because a load replaces the map and does
    // not merge into it.
    read.m_nodes[TString("stale")] = makeNode(TString("stale"), node_file, node_current, 1);
    load(read, file, c.compressed, useKey, status);
    ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
    EXPECT_EQ(nodeMapDifference(written.m_nodes, read.m_nodes, false, "nodes"), "") << c.compressed << c.encrypted;
    EXPECT_EQ(read.m_version, 1u);
    EXPECT_EQ(read.m_transactionStat.m_stage1Bytes, -170);
    EXPECT_EQ(read.m_transactionStat.m_stage1Volume, 0xAA);
    EXPECT_EQ(read.m_transactionStat.m_reserved1, 12345u);
    // Not set by fill, so the default has to come back unchanged.
    EXPECT_EQ(read.m_transactionStat.m_reserved2, -1);
    EXPECT_EQ(read.m_transactionStat.m_stage2Volume, 6);
    EXPECT_EQ(read.m_transactionStat.m_items.m_stage1Folders, 1);
    EXPECT_EQ(read.m_transactionStat.m_items.m_stage2NodeFiles, -9);

    // Reading in the wrong variant or with the wrong key fails and changes nothing.
    CFolderNode wrong;
    fill(wrong);
    // The key is right and the frame variant is swapped, so the failure comes from the variant.
    load(wrong, file, !c.compressed, useKey, status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(nodeMapDifference(written.m_nodes, wrong.m_nodes, true, "nodes"), "");
  }
}

TEST_F(CFolderNodeTest, DeserializeDataChecksWithoutChangingTheRecord) {
  CFolderNode written;
  fill(written);
  EErrorCode status;
  save(written, path("n.nds"), true, TString(), status);
  ASSERT_TRUE(status.isSuccess());
  CFolderNode record;
  // The file holds version 1, so a 0 after the call proves that the value was not taken over.
  record.m_version = 0;
  SEncryptionParams params;
  SSha256 sha;
  // Reads and checks the file like a load and reports the result in the status, but leaves the
  // nodes and the version of this record untouched.
  record.deserializeData(true, path("n.nds"), params, sha, &m_unix, nullptr, nullptr, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(record.m_nodes.isEmpty());
  EXPECT_EQ(record.m_version, 0u);
}

TEST_F(CFolderNodeTest, DamagedFilesFailAndLeaveTheRecordAlone) {
  CFolderNode written;
  fill(written);
  EErrorCode status;
  save(written, path("plain.nds"), false, TString(), status);
  save(written, path("packed.nds"), true, TString(), status);
  ASSERT_TRUE(status.isSuccess());
  std::string plain, packed;
  ASSERT_TRUE(readFileBytes(m_folder.sub("plain.nds"), plain));
  ASSERT_TRUE(readFileBytes(m_folder.sub("packed.nds"), packed));
  std::string flipped = packed;
  // Byte 30 lies behind the 16-byte header, so the data is damaged while the header stays intact.
  flipped[30] = static_cast<char>(flipped[30] ^ 1);
  ASSERT_TRUE(writeFileBytes(m_folder.sub("flipped.nds"), flipped));
  // Ten bytes are fewer than the header alone needs, so the file is refused for its length.
  ASSERT_TRUE(writeFileBytes(m_folder.sub("short.nds"), packed.substr(0, 10)));

  struct Case {
    const char* file;
    bool compressed;
    std::string message;
    // Tells damaged content from a file with a wrong length: the changed byte sets the flag, the
    // short file does not.
    bool broken;
  } cases[] = {
      {"short.nds", true, "wrong serialize format (length) " + m_folder.sub("short.nds"), false},
      {"flipped.nds", true, "cannot deserialize, cannot read file " + m_folder.sub("flipped.nds") + ": file is broken",
       true},
  };
  for (const Case& c : cases) {
    CFolderNode record;
    // This node and the version 7 are in neither file, so they show whether a failed load touched
    // the record.
    record.m_nodes[TString("mine")] = makeNode(TString("mine"), node_file, node_current, 4);
    record.m_version = 7;
    load(record, path(c.file), c.compressed, TString(), status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(text(status.m_message), c.message);
    EXPECT_EQ(status.m_bBroken, c.broken);
    EXPECT_EQ(record.m_nodes.count(), 1u);
    EXPECT_TRUE(record.m_nodes.contains(TString("mine")));
    EXPECT_EQ(record.m_version, 7u);
  }
}

// A frame whose digest is right but whose fields are malformed (a count beyond its elements).
TEST_F(CFolderNodeTest, MalformedStreamIsRefusedAsAWhole) {
  // The map announces 5 entries, but one follows: the key "a" with an empty group as its node.
  // After it comes the version.
  const std::string stream = "aa 61 05 00 00 00 aa 6e 01 00 00 00 aa 6e 61 aa 6e aa a9 aa a8 aa 63 01 00 00 00";
  const std::vector<uint8_t> bytes = testsupport::bytesOfHex(stream);
  // Room for the frame header, which has to be there before the buffer is sealed.
  TString buffer = TString::fromBytes(std::string(16, '\0').data(), 16);
  buffer += TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  SSha256 sha;
  EErrorCode status;
  // Sealing makes the header fit the malformed stream. Without it the load would already fail at
  // the digest and never reach the fields.
  sealSettingsFrame(false, buffer, sha, nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  ASSERT_TRUE(writeFileBytes(m_folder.sub("bad.nds"), text(buffer)));

  CFolderNode record;
  record.m_nodes[TString("mine")] = makeNode(TString("mine"), node_file, node_current, 4);
  record.m_version = 0;
  load(record, path("bad.nds"), false, TString(), status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_EQ(text(status.m_message), "cannot deserialize, wrong serialize format " + m_folder.sub("bad.nds"));
  EXPECT_TRUE(status.m_bBroken);
  EXPECT_TRUE(record.m_nodes.contains(TString("mine")));
  EXPECT_EQ(record.m_version, 0u);
}

// Without 'c' the version keeps its value before the read; without 'a' the nodes read back empty.
TEST_F(CFolderNodeTest, AbsentFieldsKeepScalarsAndEmptyTheNodes) {
  // The group 'b' with nothing but its field 'a', the first stage's byte count, set to 5. The node
  // map and the version are missing.
  const std::vector<uint8_t> bytes = testsupport::bytesOfHex("aa 62 aa a9 aa 61 05 00 00 00 00 00 00 00 aa a8");
  TString buffer = TString::fromBytes(std::string(16, '\0').data(), 16);
  buffer += TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  SSha256 sha;
  EErrorCode status;
  sealSettingsFrame(false, buffer, sha, nullptr, status);
  ASSERT_TRUE(writeFileBytes(m_folder.sub("partial.nds"), text(buffer)));
  CFolderNode record;
  record.m_nodes[TString("mine")] = makeNode(TString("mine"), node_file, node_current, 4);
  record.m_version = 0;
  // The group is in the file but this field is not, so the 33 has to survive the load.
  record.m_transactionStat.m_stage2Bytes = 33;
  load(record, path("partial.nds"), false, TString(), status);
  ASSERT_TRUE(status.isSuccess()) << text(status.m_message);
  EXPECT_TRUE(record.m_nodes.isEmpty());
  EXPECT_EQ(record.m_version, 0u);
  EXPECT_EQ(record.m_transactionStat.m_stage1Bytes, 5);
  EXPECT_EQ(record.m_transactionStat.m_stage2Bytes, 33);
}

// A record set up twice keeps its paths; only another, not empty, path of a kind is refused.
TEST(CFolderNodeSetup, PathsAreSetOnce) {
  CFolderNode record;
  EErrorCode status;
  SNode node;
  node.type = node_folder;
  node.size = 5;
  record.setupFolders(3, {TString("/src"), TString("/store"), TString("/target")}, 1, TString("nodes.nds"), &node, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(record.m_depth, 3);
  EXPECT_EQ(record.m_folderExistence, folder_shouldexist);
  EXPECT_EQ(record.m_folderNode.size, 5);
  // The source is the same as before and the other two paths are empty, so nothing clashes. The
  // depth may change, and a null node clears the folder node set by the first call.
  record.setupFolders(4, {TString("/src"), TString(), TString()}, 2, TString(), nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(text(record.m_destinationPath), "/store");
  EXPECT_EQ(record.m_folderNode.type, static_cast<ENodeType>(0));

  struct SCase {
    const char* source;
    const char* storage;
    const char* restore;
    const char* message;
  };
  // Each row gives one path that differs and leaves the others empty, so the message can come from
  // that kind alone. It names the path from the first setup, not the refused one.
  const SCase cases[] = {
      {"/other", "", "", "cannot set up source folder because it was previously set up to: /src"},
      {"", "/other", "", "cannot set up destination folder because it was previously set up to: /store"},
      {"", "", "/other", "cannot set up restore folder because it was previously set up to: /target"},
  };
  for (const SCase& c : cases) {
    // The same record serves all rows, so a refused call must not disturb the paths that the later
    // rows are checked against.
    record.setupFolders(1, {TString(c.source), TString(c.storage), TString(c.restore)}, 1, TString(), nullptr, status);
    EXPECT_EQ(status.m_level, EErrorCode::levelFailure);
    EXPECT_EQ(text(status.m_message), c.message);
  }
}

}  // namespace
