/*
 * Runs deleteFolderWork on a stored root folder and checks what it removes, reports and queues.
 * The fixture sets up an engine with the generations to delete, and each test changes the storage,
 * the file system or the work item before the call. The outcome is read back from the status, the
 * work item, the feedback messages and the files left on disk.
 */
#include "engine/passes/folderdeletion.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/engine/runs/GenerationStorage.h"
#include "tests/support/CFaultFileSystem.h"

using namespace testsupport;

namespace {

class FolderDeletionTest : public GenerationStorageTest {
 public:
  void SetUp() override {
    GenerationStorageTest::SetUp();
    EErrorCode status;
    engine.initHistoryFileSystem(false, status);
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs on a half-prepared
    // engine.
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    setGenerations(engine.m_option.m_generations, {4, 2, 0});
    // Shares no number with the list above: 3 and 1 are to be deleted, while 4, 2 and 0 are not.
    setGenerations(engine.m_option.m_deleteOption.m_generations, {3, 1});
    engine.m_option.m_verifyMode = 1;
  }

  SFolderWork rootWork() {
    SFolderWork work;
    work.m_depth = 1;
    work.m_destinationPath = TString(location.c_str());
    work.m_nodeFileName = "nodes.nds";
    work.m_mark = 1;
    return work;
  }

  static std::vector<std::string> queued(const SFolderWork& work) {
    std::vector<std::string> out;
    // rootWork sets no source path, so an item's path here is just a slash and its name, such as
    // "/sub".
    work.m_nextItem.forEach([&](const TString&, const SNextItem& item) { out.push_back(item.m_sourcePath.c_str()); });
    return out;
  }
};

// Only subfolders whose contents the deletion changes are visited, unless the deletion walks
// everything.
TEST_F(FolderDeletionTest, SubfoldersToVisit) {
  {
    CFolderNode root;
    root.m_destinationPath = TString(location.c_str());
    EErrorCode status;
    // Loads the existing record first, so that writing it back adds two folders to the fixture's
    // entries instead of replacing them.
    loadSavedNodes(
        SRunContext{.m_storage = &unix, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
        root, true, status);
    ASSERT_TRUE(status.isSuccess());
    CFileSystemNode& keep = root.m_nodes[TString("keep")] = makeNode(TString("keep"), node_folder, node_current, 1);
    keep.m_folderGenerations[1] = true;
    CFileSystemNode& packed = root.m_nodes[TString("pk")] =
        makeNode(TString("pk"), node_folder, node_current, 1, TString("1_pk_more_1.zip"));
    packed.m_file.flags = kFilePackedFolder;
    // Carries generation 3, which is being deleted, yet "/pk" is expected in neither pass: a
    // folder stored as a pack is not queued.
    packed.m_folderGenerations[3] = true;
    writeNodes(root, options);
  }
  engine.m_option.m_bestimate = true;
  for (const bool everything : {false, true}) {
    SCOPED_TRACE(everything);
    engine.m_option.m_deleteOption.m_bfullScan = everything;
    SFolderWork work = rootWork();
    EErrorCode status;
    deleteFolderWork(engine.runContext(operationDelete), work, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(queued(work), everything ? std::vector<std::string>({"/keep", "/sub"})
                                       : std::vector<std::string>({"/sub"}));
    EXPECT_EQ(work.m_stage, 2);
    // The size is a signed change, so space to be freed counts below zero even in an estimate that
    // commits nothing.
    EXPECT_LT(work.m_bytes, 0);
    EXPECT_FALSE(work.m_bcommitted);
  }
}

TEST_F(FolderDeletionTest, ABodyAlreadyGoneIsSkipped) {
  ASSERT_EQ(unlink((location + "/.savednodes/1-a.txt").c_str()), 0);
  SFolderWork work = rootWork();
  EErrorCode status;
  deleteFolderWork(engine.runContext(operationDelete), work, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(work.m_bcommitted);
  EXPECT_FALSE(exists(".savednodes/3-a.txt"));
  EXPECT_EQ(messagesStartingWith("node " + location + "/.savednodes/1-a.txt was already deleted - skip").size(), 1u);
}

TEST_F(FolderDeletionTest, ADeleteFailingOnAPresentBodyFailsTheFolder) {
  engine.resetStorageFileSystem(true);
  auto* fault = new CFaultFileSystem(&unix);
  engine.m_pStorageFileSystem = fault;  // owned by the engine
  EErrorCode failure;
  failure.setFailure("injected");
  // Lets one rename through and fails the second, which is how the error reaches the removal of a
  // body.
  fault->failNext(CFaultFileSystem::op_renameNode, failure, 1, 1);  // the journal's own rename passes
  SFolderWork work = rootWork();
  EErrorCode status;
  deleteFolderWork(engine.runContext(operationDelete), work, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_NE(text(status.m_message).find("injected"), std::string::npos) << status.m_message.c_str();
  // The skip message for a missing body starts with "node ", so none may appear when the body is
  // still there.
  EXPECT_TRUE(messagesStartingWith("node ").empty());
}

TEST_F(FolderDeletionTest, TooDeepAndStopped) {
  SFolderWork work = rootWork();
  work.m_depth = 50;
  EErrorCode status;
  deleteFolderWork(engine.runContext(operationDelete), work, status);
  EXPECT_EQ(text(status.m_message), "We are too deep in the subfolders: 50 level (it may be infinite loop in the file system)");

  feedback.stopFromQuestion(1);
  // A fresh work item brings the depth back to 1, so the limit of 50 cannot hide the stop.
  work = rootWork();
  deleteFolderWork(engine.runContext(operationDelete), work, status);
  EXPECT_EQ(text(status.m_message), "stopped");
  // Holds for both calls: neither the depth refusal nor the stop removed a body.
  EXPECT_TRUE(exists(".savednodes/1-a.txt"));
}

}  // namespace
