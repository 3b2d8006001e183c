#include "engine/controller/CDPBackupList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "filesystem/CLocalFileSystem.h"
#include "foundation/settingsframe.h"
#include "tests/support/HexBytes.h"
#include "tests/support/TempFolder.h"

using testsupport::hexOf;

namespace {

class CDPBackupListFile : public ::testing::Test {
 protected:
  void bind(CDPBackupList& controller) {
    controller.m_fileSystem = CLocalFileSystem::instance();
    controller.m_location = TString("~/Library/Application Support/tessaly/external_jobs.settings");
  }
  std::string file() const { return m_redirect.home() + "/Library/Application Support/tessaly/external_jobs.settings"; }
  std::string stream() {
    std::string bytes;
    EXPECT_TRUE(testsupport::readFileBytes(file(), bytes));
    return bytes.size() < 16 ? "short" : hexOf(bytes.substr(16));
  }
  testsupport::CRedirectedSystem m_redirect;
};

TEST_F(CDPBackupListFile, EntriesAreWrittenExactlyAndPrivately) {
  CDPBackupList controller;
  bind(controller);
  EErrorCode status;
  controller.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ("aa 61 00 00 00 00", stream());
  struct stat st;
  ASSERT_EQ(0, ::stat(file().c_str(), &st));
  EXPECT_EQ(22, st.st_size);
  EXPECT_EQ(0600u, st.st_mode & 07777);

  CExternalComputer& empty = controller.m_externalComputers.addTail()->m_element;
  empty.m_computerName = TString("Mac");
  empty.m_computerIdentifier = TString("id");
  controller.save(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(
      "aa 61 01 00 00 00 aa 6e aa a9 aa 61 03 00 00 00 aa 6e 4d 61 63"
      " aa 62 aa a9 aa 61 00 00 00 00 aa 65 00 00 00 00 aa a8 aa 63 02 00 00 00 aa 6e 69 64 aa a8",
      stream());
}

TEST_F(CDPBackupListFile, JobsOfEntriesKeepTheirSchedulesAndReadingReplacesEveryEntry) {
  CDPBackupList controller;
  bind(controller);
  for (const char* name : {"Office", "Laptop"}) {
    CExternalComputer& computer = controller.m_externalComputers.addTail()->m_element;
    computer.m_computerName = TString(name);
    EErrorCode ignored;
    computer.m_backupList.addBackup(TString("Home"), ignored);
    CBackupOutward& job = computer.m_backupList.m_jobs.head()->m_element;
    job.m_schedule.m_previousBackupTime = 1700000000;
    job.m_schedule.m_events.addTail()->m_element.m_error = TString("cannot reach storage");
    computer.m_backupList.m_storages.m_storages.addTail()->m_element.m_url = TString("/Volumes/B");
  }
  EErrorCode status;
  controller.save(status);
  ASSERT_TRUE(status.isSuccess());
  std::string written;
  ASSERT_TRUE(testsupport::readFileBytes(file(), written));

  CDPBackupList again;
  bind(again);
  for (int i = 0; i < 3; ++i) again.m_externalComputers.addTail();
  again.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(2u, again.m_externalComputers.count());
  const CExternalComputer& laptop = again.m_externalComputers.tail()->m_element;
  EXPECT_STREQ("Laptop", laptop.m_computerName.c_str());
  EXPECT_TRUE(laptop.m_computerIdentifier.isEmpty());
  ASSERT_EQ(1u, laptop.m_backupList.m_jobs.count());
  const CBackupOutward& job = laptop.m_backupList.m_jobs.head()->m_element;
  EXPECT_EQ(1700000000, job.m_schedule.m_previousBackupTime);
  ASSERT_EQ(1u, job.m_schedule.m_events.count());
  EXPECT_STREQ("cannot reach storage", job.m_schedule.m_events.head()->m_element.m_error.c_str());
  EXPECT_EQ(1u, laptop.m_backupList.m_storages.m_storages.count());

  again.save(status);
  std::string rewritten;
  ASSERT_TRUE(testsupport::readFileBytes(file(), rewritten));
  EXPECT_EQ(hexOf(written), hexOf(rewritten));

  // A missing file loads as success and keeps the entries.
  ASSERT_EQ(0, ::unlink(file().c_str()));
  again.load(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(again.m_bloaded);
  EXPECT_EQ(2u, again.m_externalComputers.count());
}

// A file whose frame is sound but one of whose lists is malformed is refused whole: the entries read
// so far do not replace the ones in memory.
TEST_F(CDPBackupListFile, AMalformedListLeavesEveryEntryAsItWas) {
  const char* streams[] = {
      "aa 61 03 00 00 00 aa 6e aa a9 aa a8",  // more entries than the field holds
      "aa 61 01 00 00 00 aa 6e aa a9 aa 61 03 00 00 00 aa 6e 4d 61 63 aa 62 aa a9 aa 61 05 00 00 00"
      " aa 65 00 00 00 00 aa a8 aa a8",  // an entry whose own job list claims more jobs than it holds
  };
  for (const char* hex : streams) {
    SCOPED_TRACE(hex);
    CDPBackupList controller;
    bind(controller);
    EErrorCode status;
    controller.save(status);  // makes the folder
    ASSERT_TRUE(status.isSuccess());
    const std::vector<uint8_t> bytes = testsupport::bytesOfHex(hex);
    TString buffer = TString::fromBytes(std::string(kPlainFrameHeader, '\0').data(), kPlainFrameHeader);
    buffer += TString::fromBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
    SSha256 sha;
    sealSettingsFrame(false, buffer, sha, nullptr, status);
    ASSERT_TRUE(status.isSuccess());
    ASSERT_TRUE(testsupport::writeFileBytes(file(), std::string(buffer.data(), static_cast<size_t>(buffer.length()))));

    controller.m_externalComputers.addTail()->m_element.m_computerName = TString("Kept");
    controller.load(status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ("cannot deserialize, wrong serialize format in " + file(), std::string(status.m_message.c_str()));
    EXPECT_FALSE(controller.m_bloaded);
    ASSERT_EQ(1u, controller.m_externalComputers.count());
    EXPECT_STREQ("Kept", controller.m_externalComputers.head()->m_element.m_computerName.c_str());
  }
}

}  // namespace
