// The folder check of the storage set-up, on real storages: an empty folder, this computer's backup,
// another computer's backup and a damaged one, each for this computer's use and for reading.
#include "app/shell/CFolderInfoCommand.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "foundation/timeutil.h"
#include "platform/paths.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"

namespace {

using shelltest::SModelFixture;
using shelltest::text;
using testsupport::CTempFolder;

// The base fixture supplies the job, its source and its storage, so the checks run against a
// storage that a real backup wrote.
class CFolderInfoCommandTest : public testsupport::EngineJobFixture {
 protected:
  // The verdicts for the folder, for another computer's use (reading) and for this computer's.
  std::vector<std::string> verdicts(const std::string& folder) {
    // A new fixture for each call starts with no recorded verdicts, so the wait for two of them
    // cannot be met by an earlier call.
    SModelFixture f;
    // The worker keeps the posting order, so the first verdict is the one for reading and the
    // second the one for this computer's use.
    for (bool thisComputer : {false, true})
      f.m_worker.post(new CFolderInfoCommand(&f.m_command, TString(folder.c_str()), TString(), TString(), thisComputer));
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a timeout
    // the caller gets a short list and its comparison fails too.
    EXPECT_TRUE(shelltest::runUntil(f.m_app, [&] { return f.m_owner.m_folderInfo.size() == 2; }));
    return f.m_owner.m_folderInfo;
  }
  // The storage's description as the backup wrote it.
  void storedOwner(TString& name, int64_t& size) {
    // The results go out through references since ASSERT needs a void function. On a failed load
    // they keep the values the caller gave them.
    CUnixFileSystem unix;
    CBackupDestination description(&unix, &g_calculate, nullptr, TString(descriptionPath().c_str()));
    EErrorCode status;
    description.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    name = description.m_computerName;
    size = description.m_storageSize;
  }
};

TEST_F(CFolderInfoCommandTest, TheVerdictTableOnRealStorages) {
  CTempFolder empty;
  // The same empty folder gives opposite answers: there is nothing to read from, but a new backup
  // may be started in it.
  EXPECT_EQ((std::vector<std::string>{"Backup storage does not exist. [not ok]",
                                      "You may use folder " + empty.path() +
                                          " as backup storage. Press \"Next\" to continue. [ok]"}),
            verdicts(empty.path()));

  runToItsEnd(schedule_backup);
  ASSERT_FALSE(storedGenerations().empty()) << "the backup made no generation";
  TString name;
  int64_t size = 0;
  storedOwner(name, size);
  const std::string mine = "Backup created from \"" + text(name) + "\" (this computer). Size " + text(sizeText(size)) +
                           ". Press \"Next\" to continue. [ok]";
  EXPECT_EQ((std::vector<std::string>{mine, mine}), verdicts(m_storage.path()));

  // This computer gets a new identity: the storage is now another computer's.
  ASSERT_EQ(0, unlink(platform::resolveFixedPath("/Users/Shared/tessaly/computer.settings").c_str()));
  CComputer::resetInstance();
  EErrorCode status;
  ASSERT_NE(nullptr, CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status));
  EXPECT_EQ((std::vector<std::string>{
                "Backup storage for computer \"" + text(name) + "\" avaliable. Size " + text(sizeText(size)) +
                    ". Press \"Next\" to continue. [ok]",
                "This backup is not from this computer. Backup created from \"" + text(name) +
                    "\". Choose another folder for backup. [not ok]"}),
            verdicts(m_storage.path()));

  // The description file is there but cannot be read as one. That must not pass for an empty
  // folder, so both uses are refused.
  CTempFolder damaged;
  ASSERT_EQ(0, mkdir(damaged.sub(".computer").c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(damaged.sub(".computer/backup.destination"), "not a description"));
  for (const std::string& verdict : verdicts(damaged.path())) {
    EXPECT_EQ(0u, verdict.find("Cannot backup to folder " + damaged.path() + ", reason:  ")) << verdict;
    EXPECT_NE(std::string::npos, verdict.find("[not ok]")) << verdict;
  }
}

TEST_F(CFolderInfoCommandTest, AStoppedCheckNeverShowsItsVerdict) {
  SModelFixture f;
  auto* check = new CFolderInfoCommand(&f.m_command, TString(m_storage.path().c_str()), TString(), TString(), true);
  // Stopped before it is posted, while the test still owns it. After post the worker owns the
  // command, so the pointer is not used again.
  check->stop();
  f.m_worker.post(check);
  f.m_worker.post(new CFolderInfoCommand(&f.m_command, TString(m_storage.path().c_str()), TString(), TString(), true));
  // Waits for both commands to come back rather than for one verdict, so a verdict from the
  // stopped check would have been recorded by now.
  ASSERT_TRUE(shelltest::runUntil(f.m_app, [&] { return f.m_owner.m_readyCount == 2; }));
  EXPECT_EQ(1u, f.m_owner.m_folderInfo.size());
}

}  // namespace
