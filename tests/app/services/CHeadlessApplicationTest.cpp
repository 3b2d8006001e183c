#include "app/services/CHeadlessApplication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/setup/jobsetup.h"
#include "tests/support/TempFolder.h"

using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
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

  application.backupNow(TString("Job"), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  int64_t faults = -1;
  application.verifyNow(TString("Job"), faults, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(0, faults);

  // The storage keeps the source's path below it.
  const std::string stored = work.sub("storage") + source + "/inner/";
  ASSERT_TRUE(writeFileBytes(stored + "file0", std::string(3000, 'z')));
  application.verifyNow(TString("Job"), faults, status);
  EXPECT_EQ(1, faults);
  ASSERT_EQ(0, ::unlink((stored + "file1").c_str()));
  application.verifyNow(TString("Job"), faults, status);
  EXPECT_EQ(2, faults);

  application.backupNow(TString("No such job"), status);
  EXPECT_TRUE(status.isFailure());
}
