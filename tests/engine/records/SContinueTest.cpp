/*
 * Writes the state of a job to a continue file, reads it back and checks what survives. The
 * fixture's write and read helpers go through serialize and deserialize, while rewrite alters the
 * stream behind the 16 leading digest bytes and stores it with a matching digest, so that changed
 * content can be told apart from damage. The tests cover file names for each operation, a deeply
 * filled record whose password must not be stored, a block with fixed bytes, fields that are
 * absent on reading, and a damaged file that must leave the record as it was.
 */
#include "engine/records/SContinue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using testsupport::readFileBytes;

namespace {

class SContinueTest : public ::testing::Test {
 protected:
  TString path() const { return TString(m_folder.sub("job.continue.backup").c_str()); }
  void write(SContinue& record, EErrorCode& status) {
    SEncryptionParams params;
    SSha256 sha;
    record.serialize(false, path(), params, sha, &m_fs, nullptr, nullptr, status, true, false);
  }
  // Resets the record first, so whatever the file does not supply ends up with its reset value and
  // not with a leftover of the caller.
  void read(SContinue& record, EErrorCode& status) {
    SEncryptionParams params;
    SSha256 sha;
    record.reset();
    record.deserialize(false, path(), params, sha, &m_fs, nullptr, nullptr, status);
  }
  // Rewrites the file with its stream changed by `edit` (a new digest in front).
  void rewrite(void (*edit)(std::string& stream)) {
    std::string bytes;
    ASSERT_TRUE(readFileBytes(path().c_str(), bytes));
    // Drops the old digest; edit sees only the stream, so its positions count from the byte after
    // it.
    std::string stream = bytes.substr(16);
    edit(stream);
    TString buffer;
    // Reserves the 16 bytes in front that the digest takes. The length is passed explicitly
    // because a zero byte would otherwise end the text at once.
    buffer.append(std::string(16, '\0').c_str(), 16);
    buffer.append(stream.data(), static_cast<int32_t>(stream.size()));
    SEncryptionParams params;
    SSha256 sha;
    EErrorCode status;
    serializeSettingsStream({false, path(), params, sha, &m_fs, nullptr, nullptr}, buffer, status, true, false);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  CTempFolder m_folder;
  CUnixFileSystem m_fs;
};

// The field `tag` inside the group `group` of a stream: its offset and length.
bool locate(const std::string& stream, uint8_t group, uint8_t tag, size_t& at, size_t& length) {
  const uint8_t* data = reinterpret_cast<const uint8_t*>(stream.data());
  size_t groupLength = 0;
  const size_t groupAt = findField(data, stream.size(), group, kNoField, groupLength);
  size_t offset = 0, contentLength = 0;
  if (groupAt == kNoField || !readGroup(data + groupAt, groupLength, offset, contentLength)) return false;
  const size_t inner = findField(data + groupAt + offset, contentLength, tag, kNoField, length);
  if (inner == kNoField) return false;
  // Adds up three relative positions. With the group at 10, its content 2 bytes further and the
  // field 5 bytes into that, the result is 17 from the start of the stream.
  at = groupAt + offset + inner;
  return true;
}

TEST(ContinueFileNames, EveryOperationHasItsSuffixAndNamesAreEscaped) {
  // Characters that do not suit a file name turn into their hexadecimal code between underscores:
  // "." is 2e, "/" is 2f and ":" is 3a. An operation without a suffix, known or not, gives just
  // "n.continue".
  struct SCase {
    int32_t operation;
    const char* job;
    const char* file;
    const char* name;
  } cases[] = {
      {operationBackup, "a.b", "a_2e_b.continue.backup", "backup"},
      {operationRestore, "Daily", "Daily.continue.restore", "restore"},
      {operationDelete, "x/y:z", "x_2f_y_3a_z.continue.delete", "delete"},
      {operationVerify, "v", "v.continue.verify", "verify"},
      {operationNone, "n", "n.continue", "none"},
      {9, "n", "n.continue", "unknown"},
  };
  for (const SCase& c : cases) {
    EXPECT_STREQ(continueFilePath(c.operation, TString(c.job)).c_str(),
                 (std::string("~/Library/Application Support/tessaly/") + c.file).c_str());
    EXPECT_STREQ(continueOperationName(c.operation), c.name);
  }
}

TEST_F(SContinueTest, ADeepStateRoundTripsWithoutThePassword) {
  SContinue record;
  // Ends in a byte outside ASCII, which has to come back unchanged.
  record.m_backupTicket = "ticket\xAA";
  record.m_mode = operationRestore;
  record.m_nextItem.setNextItem(TString("/src"), TString("ftp://server/"), TString("/r"), TString(), 5, 1);
  TString deep("ftp://server");
  // Each pass extends the path, giving items nested from /l0 down to /l0/l1/.../l11. The existence
  // value runs through 0 to 3, so level 6 stores 2.
  for (int level = 0; level < 12; ++level) {
    deep += TString("/l%i", level);
    record.m_nextItem.setNextItem(deep + "-src", deep, TString(), TString("prefix_1/nodes_0/nodes_0_1.nds"), level,
                                  static_cast<uint8_t>(level % 4));
  }
  record.m_statistic.m_size = 0xAA;
  record.m_statistic.m_estimatedNodeFileCount = -7;
  CBackupOption& option = record.m_option;
  option.m_storageLocation = "ftp://server/backup";
  option.m_storageUser = "bo";
  option.m_storagePassword = "secret-password";
  option.m_bestimate = true;
  option.m_bsecondFlag = false;
  option.m_partSize = 65536;
  option.m_generations.add(4);
  option.m_nodesMode = 3;
  option.m_verifyMode = 6;
  option.m_nodeFileRecovery = 2;
  option.m_copyOption.m_bfullScan = true;
  option.m_copyOption.m_generation = 41;
  option.m_copyOption.m_smallFoldersInZips = 0;
  // The key is larger than 32 bits can hold; cut to 32 bits it would come back as 1 and the later
  // lookup would fail.
  option.m_copyOption.m_copyFolderTransactions.m_toCommitCopyFolderTransactions[0x300000001ull] = true;
  option.m_deleteOption.m_generations.add(2);
  option.m_deleteOption.m_runValue = 9;
  option.m_verifyOption.m_brepair = true;
  option.m_restoreOption.m_target = "/restore here";
  option.m_restoreOption.m_generation = 3;
  record.m_matchList.m_include.addPath(TString("/Users"));
  record.m_matchList.m_patterns.add(TString("*.tmp"));
  CTyCriticalSection* held = nullptr;
  // Returns with a lock held and hands it out through held. The change has to be made before the
  // unlock below, and the lock must be released by the caller.
  SChangesNode* change = record.m_folderChanges.lockParentFolder(TString("/a/b/c/item"), held);
  ASSERT_NE(change, nullptr);
  change->m_recursively = true;
  held->unlock();
  record.m_folderChanges.m_eventNumbers[TString("dev1")] = 77;
  record.m_monitor.m_startEvents[TString("/")] = 5;
  record.m_monitor.m_handledDevices[0x12] = true;
  record.m_monitor.m_lastEvents[TString("/")] = 9;
  record.m_monitor.m_collectedChanges.m_root.m_recursively = true;
  record.m_monitor.m_collectedChanges.m_fullChange = true;
  record.m_folderSizes.folderWithPath(TString("/a/b"))->m_size = 1234;
  record.m_folderSizes.m_rootSizes.m_size = 99;
  record.m_folderSizes.m_counter = 3;
  record.m_folderSizes.m_flag = true;

  EErrorCode status;
  write(record, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string bytes;
  ASSERT_TRUE(readFileBytes(path().c_str(), bytes));
  // Searches the raw bytes of the file, so the password would be found in whichever field it had
  // been written.
  EXPECT_EQ(bytes.find("secret-password"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(path().c_str(), &info), 0);
  // The mask keeps the special bits as well as the permissions, so the file must be readable and
  // writable by its owner and carry nothing else.
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  SContinue back;
  read(back, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(back.m_backupTicket == record.m_backupTicket);
  EXPECT_EQ(back.m_mode, operationRestore);
  std::vector<std::string> expected, got;
  // Returns a visitor that appends to the given vector by reference, so both vectors have to
  // outlive their forEach call.
  auto collect = [](std::vector<std::string>& out) {
    return [&out](const TString& where, const SNextItem& item) {
      out.push_back(std::string(where.c_str()) + "|" + item.m_sourcePath.c_str() + "|" + item.m_restorePath.c_str() +
                    "|" + item.m_nodeFileName.c_str() + "|" + std::to_string(item.m_folderTime) + "|" +
                    std::to_string(item.m_folderExistence));
    };
  };
  record.m_nextItem.forEach(collect(expected));
  back.m_nextItem.forEach(collect(got));
  // Compares order as well as content, so the tree read back must also be walked in the same
  // sequence.
  EXPECT_EQ(got, expected);
  // Twelve nested items plus the start item at the root of the server.
  EXPECT_EQ(got.size(), 13u);
  EXPECT_TRUE(back.m_nextItem.m_locationPrefix == "ftp://server");
  EXPECT_EQ(back.m_statistic.m_size, 0xAA);
  EXPECT_EQ(back.m_statistic.m_estimatedNodeFileCount, -7);
  EXPECT_TRUE(back.m_option.m_storageLocation == "ftp://server/backup");
  EXPECT_TRUE(back.m_option.m_storageUser == "bo");
  EXPECT_TRUE(back.m_option.m_storagePassword.isEmpty());
  // The password itself is gone after reading, yet the record can still tell the right one from a
  // wrong one.
  EXPECT_TRUE(back.passwordMatches(TString("secret-password")));
  EXPECT_FALSE(back.passwordMatches(TString("other")));
  EXPECT_TRUE(back.m_option.m_bestimate);
  EXPECT_FALSE(back.m_option.m_bsecondFlag);
  EXPECT_EQ(back.m_option.m_partSize, 65536);
  EXPECT_EQ(back.m_option.m_generations.count(), 1u);
  EXPECT_EQ(back.m_option.m_nodesMode, 3);
  EXPECT_EQ(back.m_option.m_verifyMode, 6u);
  EXPECT_EQ(back.m_option.m_nodeFileRecovery, 2u);
  EXPECT_TRUE(back.m_option.m_copyOption.m_bfullScan);
  EXPECT_EQ(back.m_option.m_copyOption.m_generation, 41);
  EXPECT_EQ(back.m_option.m_copyOption.m_smallFoldersInZips, 0);
  EXPECT_TRUE(back.m_option.m_copyOption.m_copyFolderTransactions.m_toCommitCopyFolderTransactions.contains(
      0x300000001ull));
  EXPECT_EQ(back.m_option.m_deleteOption.m_generations[0], 2);
  EXPECT_EQ(back.m_option.m_deleteOption.m_runValue, 9);
  EXPECT_TRUE(back.m_option.m_verifyOption.m_brepair);
  EXPECT_TRUE(back.m_option.m_restoreOption.m_target == "/restore here");
  EXPECT_EQ(back.m_option.m_restoreOption.m_generation, 3);
  EXPECT_TRUE(back.m_matchList.isEqual(record.m_matchList));
  SChangesFolder* folder = back.m_folderChanges.provideFolder(TString("/a/b/c"));
  // Fatal, like the check after it, because the lines that follow dereference these pointers.
  ASSERT_NE(folder, nullptr);
  ASSERT_NE(folder->m_nodes.lookup(TString("item")), nullptr);
  EXPECT_TRUE(folder->m_nodes.lookup(TString("item"))->m_recursively);
  EXPECT_EQ(back.m_folderChanges.m_eventNumbers.valueForKey(TString("dev1")), 77ull);
  EXPECT_EQ(back.m_monitor.m_startEvents.valueForKey(TString("/")), 5ull);
  EXPECT_TRUE(back.m_monitor.m_handledDevices.valueForKey(0x12));
  EXPECT_EQ(back.m_monitor.m_lastEvents.valueForKey(TString("/")), 9ull);
  EXPECT_TRUE(back.m_monitor.m_collectedChanges.m_root.m_recursively);
  EXPECT_TRUE(back.m_monitor.m_collectedChanges.m_fullChange);
  EXPECT_EQ(back.m_folderSizes.folderWithPath(TString("/a/b"))->m_size, 1234);
  EXPECT_EQ(back.m_folderSizes.m_rootSizes.m_size, 99);
  EXPECT_EQ(back.m_folderSizes.m_counter, 3);
  EXPECT_TRUE(back.m_folderSizes.m_flag);
}

TEST_F(SContinueTest, TheMonitorBlockIsFixedOnWritingAndIgnoredOnReading) {
  SContinue record;
  EErrorCode status;
  write(record, status);
  ASSERT_TRUE(status.isSuccess());
  std::string bytes;
  ASSERT_TRUE(readFileBytes(path().c_str(), bytes));
  const std::string stream = bytes.substr(16);
  size_t at = 0, length = 0;
  ASSERT_TRUE(locate(stream, 'l', 'e', at, length));
  // Two bytes of field head followed by 80 bytes of content, which is why the positions below
  // start at at + 2.
  ASSERT_EQ(length, 82u);
  // Elements not listed are zero by the rules of array initialization, so the comparison still
  // covers all 80 bytes.
  const unsigned char expected[80] = {0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    17, 0, 0, 0,
                                      0,  0, 0x40, 0x3F, 0, 0, 0x80, 0x3E, 0, 0, 0x10, 0x40, 38, 0, 0, 0,
                                      0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 0};
  EXPECT_EQ(stream.substr(at + 2, 80), std::string(reinterpret_cast<const char*>(expected), 80));

  // Other bytes in 'e' change nothing; a missing 'u' reads back as the reset value.
  record.m_option.m_nodeFileRecovery = 2;
  record.m_monitor.m_lastEvents[TString("/v")] = 3;
  write(record, status);
  rewrite([](std::string& s) {
    size_t a = 0, n = 0;
    ASSERT_TRUE(locate(s, 'l', 'e', a, n));
    // Overwrites only the content, not the two head bytes, so the field keeps its length and can
    // still be parsed. The values repeat every seven bytes, from 0x00 to 0x66.
    for (size_t i = 0; i < 80; ++i) s[a + 2 + i] = static_cast<char>(0x11 * (i % 7));
    ASSERT_TRUE(locate(s, 'd', 'u', a, n));
    // Done last because erasing shifts everything behind it, whereas the overwrite above leaves
    // all positions as they were.
    s.erase(a, n);
  });
  SContinue back;
  // Uses the value that was written, so the check below fails if either the file's or the caller's
  // 2 survives.
  back.m_option.m_nodeFileRecovery = 2;
  read(back, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(back.m_option.m_nodeFileRecovery, CBackupOption().m_nodeFileRecovery);
  // Shows that the rest of the monitor's data is still read although the block beside it holds
  // other bytes.
  EXPECT_EQ(back.m_monitor.m_lastEvents.valueForKey(TString("/v")), 3ull);
  EXPECT_TRUE(back.m_monitor.m_pathFlags.isEmpty());
}

TEST_F(SContinueTest, ADamagedFileFailsAndLeavesTheRecordAlone) {
  SContinue record;
  record.m_mode = operationBackup;
  EErrorCode status;
  write(record, status);
  // Cuts the stream in half but stores it with a matching digest; the mismatch is added separately
  // below.
  rewrite([](std::string& s) { s.resize(s.size() / 2); });
  std::string bytes;
  ASSERT_TRUE(readFileBytes(path().c_str(), bytes));
  // Byte 20 lies behind the 16 digest bytes, at position 4 of the stream, so the content changes
  // while the digest stays.
  bytes[20] ^= 1;  // the digest no longer matches
  ASSERT_TRUE(testsupport::writeFileBytes(path().c_str(), bytes));
  SContinue back;
  back.m_backupTicket = "mine";
  SEncryptionParams params;
  SSha256 sha;
  // Called directly instead of through read, whose reset would wipe the ticket and hide whether
  // deserialize touched the record.
  back.deserialize(false, path(), params, sha, &m_fs, nullptr, nullptr, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_TRUE(back.m_backupTicket == "mine");
  // The file was written with operationBackup, so a mode still at none shows that no part of the
  // content was taken over before the failure.
  EXPECT_EQ(back.m_mode, operationNone);
}

}  // namespace
