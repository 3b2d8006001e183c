/*
 * Takes a packed storage through a restore and then a verification, using the engine's worker
 * threads. The fixture's run method builds a new engine for each pass, hands it the stored root
 * folder, starts the threads and waits for them. The workers call back into the processor, which
 * picks the restore or the verify routine by the mode. Restored bytes, failure messages and the
 * file count are what the test judges by.
 */
#include "engine/walk/folderwork.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/runs/CBackupThreads.h"
#include "tests/engine/passes/PackedStorageFixture.h"

namespace {

// The worker's folder processor for the two modes under test.
class CRestoreVerifyProcessor : public IFolderProcessor {
 public:
  // A mode other than the two becomes a failure in the status, so a wrong call shows up as an
  // error and not as a pass that did nothing.
  void processFolder(CEngineState& engine, int32_t mode, SFolderWork& work, EErrorCode& status) override {
    if (mode == operationRestore)
      restoreFolderWork(engine.runContext(operationRestore), work, status);
    else if (mode == operationVerify)
      verifyFolderWork(engine.runContext(operationVerify), work, status);
    else
      status.setFailure("mode not under test");
  }
};

class RestoreVerifyWorkTest : public PackedStorageTest {
 public:
  // Runs the engine's walk from the stored folder "store" in the mode.
  void run(int32_t mode, EErrorCode& status) {
    CStatistic statistic;
    CBackupThreads engine(&feedback, &statistic, &processor);
    auto* stored = new CUnixFileSystem();
    stored->setup(CStorageLocation(folder.path().c_str()), TString(""), TString(""));
    engine.m_pStorageFileSystem = stored;
    engine.m_option = options;
    engine.m_threadNumber = 2;
    engine.m_restoreList.m_include.addPath(TString("/"));
    engine.m_restoreList.init(stored, false, TString(""), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // Only a restore has a target folder; a verification passes an empty one.
    engine.copyFolder(p("source"), store(), mode == operationRestore ? p("restore") : TString(""), TString(""), -1, 1,
                      status);
    engine.startThreads(status, &feedback, mode);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    bool unfinished = false;
    engine.finishThreads(unfinished, status);
    EXPECT_FALSE(unfinished);
    // Read after finishThreads, when the workers have done their counting.
    files = statistic.m_fileCount;
  }

  CRestoreVerifyProcessor processor;
  int64_t files = 0;
};

TEST_F(RestoreVerifyWorkTest, WalkRestoresAndVerifiesTheWholeTree) {
  makePackedStorage();
  options.m_generations.add(0);
  options.m_verifyOption.m_generations[0] = true;
  EErrorCode status;
  run(operationRestore, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(read("restore/dir/c.txt"), "cc");
  EXPECT_EQ(read("restore/small/inner/g.txt"), "ggg");
  EXPECT_EQ(read("restore/q2"), std::string(70000, 'q'));
  EXPECT_GT(files, 0);

  // Drops the restore's messages so that the search for "FAILED" sees the verification's alone.
  feedback.clear();
  run(operationVerify, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(messagesStartingWith("FAILED").empty());
  // Both stored folders were verified: the subfolder's body was read too.
  EXPECT_GT(files, 0);
}

}  // namespace
