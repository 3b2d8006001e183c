#include "app/services/CHeadlessApplication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>

#include "app/setup/jobsetup.h"
#include "tests/support/TempFolder.h"

using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

// The process's job list is made once, so one test drives the whole path: a job set up through the
// job list, its backup run now, and verifications that pass, then count a changed and a removed body.
TEST(CHeadlessApplicationTest, BackupNowAndVerifyNowRunThroughTheDispatcherAndCountFaults) {
  CRedirectedSystem system;
  CTempFolder work;
  const std::string source = work.sub("source");
  ASSERT_EQ(0, ::mkdir(source.c_str(), 0755));
  ASSERT_EQ(0, ::mkdir((source + "/inner").c_str(), 0755));
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(writeFileBytes(source + "/inner/file" + std::to_string(i), std::string(3000 + i, char('a' + i))));
  }
  SJobSetup setup;
  setup.m_name = TString("Job");
  setup.m_source = TString(source.c_str());
  setup.m_storage = TString(work.sub("storage").c_str());
  setup.m_threads = 2;
  CHeadlessApplication application;
  application.m_pProgress = nullptr;
  EErrorCode status;
  setUpJob(setup, application, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  application.start(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // A backup that completes with an item skipped hands the item back (the program's exit 3).
  ASSERT_TRUE(writeFileBytes(source + "/inner/odd\xff", "odd"));
  SRunProblems problems;
  application.backupNow(TString("Job"), problems, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(1u, problems.m_items.count());
  EXPECT_EQ("skip item " + source + "/inner/odd%FF: its name is not valid UTF-8",
            std::string(problems.m_items[0].c_str()));
  EXPECT_FALSE(problems.m_verification);
  application.verifyNow(TString("Job"), problems, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(0u, problems.m_items.count());

  // The storage keeps the source's path below it.
  const std::string stored = work.sub("storage") + source + "/inner/";
  ASSERT_TRUE(writeFileBytes(stored + "file0", std::string(3000, 'z')));
  application.verifyNow(TString("Job"), problems, status);
  EXPECT_EQ(1u, problems.m_items.count());
  EXPECT_TRUE(problems.m_verification);
  ASSERT_EQ(0, ::unlink((stored + "file1").c_str()));
  application.verifyNow(TString("Job"), problems, status);
  EXPECT_EQ(2u, problems.m_items.count());

  // The restore completes and names what it could not restore as stored: the body with other bytes
  // and the missing one.
  const std::string restored = work.sub("restored");
  ASSERT_EQ(0, ::mkdir(restored.c_str(), 0755));
  application.restoreNewest(TString("Job"), TString(restored.c_str()), problems, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(problems.m_verification);
  // The restore's workers report in the order they finish, so the two lines may come either way.
  ASSERT_EQ(2u, problems.m_items.count());
  std::string first = problems.m_items[0].c_str(), second = problems.m_items[1].c_str();
  if (first.find("file0") != std::string::npos) std::swap(first, second);
  EXPECT_NE(second.find("file0"), std::string::npos) << second;
  EXPECT_NE(first.find("file1"), std::string::npos) << first;

  // A broken node file: verification and restore report it and leave the storage as it is.
  std::string largest;
  uintmax_t largestSize = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(work.sub("storage") + "/.computer")) {
    const std::string path = entry.path().string();
    if (!entry.is_regular_file() || path.find("/prefix_") == std::string::npos || !path.ends_with(".nds")) continue;
    if (entry.file_size() > largestSize) {
      largest = path;
      largestSize = entry.file_size();
    }
  }
  ASSERT_FALSE(largest.empty());
  std::string bytes;
  ASSERT_TRUE(readFileBytes(largest, bytes));
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
  ASSERT_TRUE(writeFileBytes(largest, bytes));
  // Each names the broken node file once, though the estimate and the main pass both met it.
  auto namingIt = [&] {
    int count = 0;
    for (uint64_t i = 0; i < problems.m_items.count(); ++i)
      if (std::string(problems.m_items[i].c_str()).find(largest) != std::string::npos) ++count;
    return count;
  };
  application.verifyNow(TString("Job"), problems, status);
  EXPECT_EQ(1, namingIt());
  std::string after;
  ASSERT_TRUE(readFileBytes(largest, after));
  EXPECT_EQ(bytes, after);
  application.restoreNewest(TString("Job"), TString(restored.c_str()), problems, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_GE(problems.m_items.count(), 1u);
  EXPECT_NE(std::string(problems.m_items[0].c_str()).find("broken"), std::string::npos) << problems.m_items[0].c_str();
  EXPECT_EQ(1, namingIt());
  ASSERT_TRUE(readFileBytes(largest, after));
  EXPECT_EQ(bytes, after);
  // A backup keeps it aside and stores the folder again: named once, as broken (its estimate once
  // moved it, and the main pass then named it a second time as missing).
  application.backupNow(TString("Job"), problems, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(1, namingIt());
  for (uint64_t i = 0; i < problems.m_items.count(); ++i)
    EXPECT_EQ(std::string(problems.m_items[i].c_str()).find("they are not"), std::string::npos) << problems.m_items[i].c_str();

  application.backupNow(TString("No such job"), problems, status);
  EXPECT_TRUE(status.isFailure());
}
