#include "engine/format/storageformat.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "tests/support/TempFolder.h"

#include "tests/support/TStringText.h"

using testsupport::text;

TEST(nodeRecordFrameTest, CompressedOnlyInModeThreeAndCounterModeWithAKey) {
  for (int mode : {0, 1, 2, 3}) {
    bool compressed = false;
    SEncryptionParams params;
    nodeRecordFrame(mode, TString("k"), compressed, params);
    EXPECT_EQ(compressed, mode == 3);
    EXPECT_EQ(text(params.key), "k");
    EXPECT_NE(params.counterMode, 0);
    EXPECT_TRUE(params.ivName.isEmpty());
  }
}

// What each stored value of a description's nodes mode means, including values no version writes.
TEST(storageformatTest, NodesModesDecideTheLayoutAndTheJournal) {
  struct SCase {
    int32_t mode;
    bool flat, compressed;
    int32_t operationMode, place, journalFrame;
    uint32_t recoveryOnDisk, recoveryRemote;
  } cases[] = {
      {0, false, false, 0, 0, 0, 2, 2}, {1, false, false, 0, 0, 0, 2, 2}, {2, true, false, 2, 1, 0, 2, 3},
      {3, true, true, 3, 1, 1, 2, 3},   {7, true, false, 7, 1, 0, 2, 3},
  };
  for (const SCase& c : cases) {
    EXPECT_EQ(isFlatNodesMode(c.mode), c.flat) << c.mode;
    EXPECT_EQ(isCompressedNodesMode(c.mode), c.compressed) << c.mode;
    EXPECT_EQ(operationNodesMode(c.mode), c.operationMode) << c.mode;
    int32_t place = -1, frame = -1;
    bool plain = false;
    folderTransactionSettings(c.mode, place, plain, frame);
    EXPECT_EQ(place, c.place) << c.mode;
    EXPECT_EQ(plain, c.mode < 3) << c.mode;
    EXPECT_EQ(frame, c.journalFrame) << c.mode;
    EXPECT_EQ(nodeFileRecovery(c.mode, true), c.recoveryOnDisk) << c.mode;
    EXPECT_EQ(nodeFileRecovery(c.mode, false), c.recoveryRemote) << c.mode;
  }
}

TEST(storageformatTest, StoredNamesAndPaths) {
  EXPECT_EQ(text(computerFolderPath("/st")), "/st/.computer");
  EXPECT_EQ(text(descriptionPath("/st/.computer")), "/st/.computer/backup.destination");
  EXPECT_EQ(text(prefixFolderName(12)), "prefix_12");
  EXPECT_EQ(text(flatNodeFileName(3, 4097)), "prefix_3/nodes_1/nodes_3_4097.nds");
  EXPECT_EQ(text(packName(5, "docs_folder", 10)), "5_docs_folder_more_10.zip");
  EXPECT_EQ(text(journalPath("/f", 0)), "/f/.savednodes/nodes.journal");
  EXPECT_EQ(text(journalPath("/f", 1)), "/f/rnodes.journal");
  EXPECT_TRUE(journalPath("/f", 3).isEmpty());
  EXPECT_EQ(text(journalAtomPath("/f", 0)), "/f/.savednodes/nodes.journal.atom");
  EXPECT_EQ(text(rollforwardJournalPath("/f", 1)), "/f/rnodes.rollforward.journal");
  EXPECT_EQ(text(rollbackFolderPath("/f", 0)), "/f/.savednodes/rollback");
  EXPECT_EQ(text(rollbackFolderPath("/f", 1)), "/f/rollback");
  // A restore's target: the journal's names of place 1, a rollback folder no user item is named like.
  EXPECT_EQ(text(journalPath("/f", 2)), "/f/rnodes.journal");
  EXPECT_EQ(text(journalAtomPath("/f", 2)), "/f/rnodes.journal.atom");
  EXPECT_EQ(text(rollforwardJournalPath("/f", 2)), "/f/rnodes.rollforward.journal");
  EXPECT_EQ(text(rollbackFolderPath("/f", 2)), "/f/rnodes.rollback");
  for (const char* name : {"nodes.nds", "prefix_0/nodes_0/nodes_0_0.nds", "prefix_12/nodes_3/nodes_12_13000.nds"})
    EXPECT_TRUE(isFlatNodeFileName(name)) << name;
  for (const char* name : {"", "prefix_1/nodes_0/nodes_1_2.nds/x", "prefix_01/nodes_0/nodes_1_2.nds",
                           "../prefix_1/nodes_0/nodes_1_2.nds", "prefix_1/nodes_0/nodes_1_2.ndsx", "nodes.nds2"})
    EXPECT_FALSE(isFlatNodeFileName(name)) << name;
}

TEST(storageformatTest, BodyCiphers) {
  const SEncryptionParams plain = bodyWriteCipher(TString());
  EXPECT_FALSE(plain.encrypt);
  EXPECT_TRUE(plain.key.isEmpty());
  const SEncryptionParams write = bodyWriteCipher("k");
  EXPECT_TRUE(write.encrypt);
  EXPECT_EQ(text(write.key), "k");
  EXPECT_NE(write.counterMode, 0);
  const SEncryptionParams read = bodyReadCipher("k", true, "a.txt");
  EXPECT_FALSE(read.encrypt);
  EXPECT_EQ(text(read.key), "k");
  EXPECT_EQ(text(read.ivName), "a.txt");
  EXPECT_TRUE(bodyReadCipher("k", false, "a.txt").key.isEmpty());
}

// Two things kept aside within one second get names of their own: a rename onto the first would
// replace a kept file or fail on a kept folder.
TEST(storageformatTest, BrokenNamesAreFree) {
  testsupport::CTempFolder folder;
  CUnixFileSystem unix;
  const TString path(folder.sub("nodes.nds").c_str());
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) {
    EErrorCode status;
    const TString name = freeBrokenName(&unix, path, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(0u, std::string(name.c_str()).rfind(folder.sub("nodes.nds.broken-"), 0)) << name.c_str();
    EXPECT_TRUE(names.insert(name.c_str()).second) << name.c_str();
    ASSERT_TRUE(testsupport::writeFileBytes(name.c_str(), "kept"));
  }
}
