#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/runs/CBackup.h"
#include "engine/kit/CTmpPathGuard.h"
#include "tests/engine/runs/GenerationStorage.h"

using namespace testsupport;

namespace {

class RestoreRunTest : public GenerationStorageTest {
 public:
  void select(std::initializer_list<const char*> paths, int64_t generation, const std::string& target) {
    engine.m_restoreList.clear();
    for (const char* path : paths) engine.m_restoreList.m_include.addPath(TString(path));
    engine.m_option.m_restoreOption.m_generation = generation;
    engine.m_option.m_restoreOption.m_target = TString(target.c_str());
  }
  TTreeSnapshot snapshotOf(const std::string& path) {
    TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(snapshotTree(&unix, path, snapshot, error)) << error;
    return snapshot;
  }
  static std::vector<std::string> names(const TTreeSnapshot& snapshot) {
    std::vector<std::string> out;
    for (const auto& entry : snapshot) out.push_back(entry.first);
    return out;
  }
};

TEST_F(RestoreRunTest, WholeTreeAndTwoFilesOfOneFolder) {
  select({"/"}, 4, folder.sub("all"));
  EErrorCode status;
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(names(snapshotOf(folder.sub("all"))),
            std::vector<std::string>({"a.txt", "b.txt", "sub", "sub/x", "sub/y"}));

  // The common root is the folder of the two files: the walk starts there, the files land in the target.
  select({"/sub/x", "/sub/y"}, 3, folder.sub("two"));
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(names(snapshotOf(folder.sub("two"))), std::vector<std::string>({"x", "y"}));
  std::string bytes;
  ASSERT_TRUE(readFileBytes(folder.sub("two/y"), bytes));
  EXPECT_EQ(bytes, "y3");
  EXPECT_EQ(messagesStartingWith("restore backup with generation 3").size(), 1u);
}

// Chosen items on different levels: the walk starts at the root and passes through the folder that
// holds a chosen item without restoring the rest of it.
TEST_F(RestoreRunTest, AChosenItemBelowAFolderIsRestoredBesideOneAbove) {
  select({"/a.txt", "/sub/x"}, 4, folder.sub("t"));
  mkdir(folder.sub("t").c_str(), 0755);
  EErrorCode status;
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(names(snapshotOf(folder.sub("t"))), std::vector<std::string>({"a.txt", "sub", "sub/x"}));
}

TEST_F(RestoreRunTest, FoldersOfTheCommonRootMustExistAtTheGeneration) {
  struct SCase {
    const char* path;
    int64_t generation;
    const char* message;
  };
  const SCase cases[] = {
      {"/old/z", 0, "cannot find history node with old name, generation 0"},
      {"/old/z", 3, "history node old has incorrect type folder or state deleted"},
      {"/none/z", 3, "cannot find node with none name"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.path);
    select({c.path}, c.generation, folder.sub("t"));
    EErrorCode status;
    engine.restoreFolder(status);
    EXPECT_EQ(text(status.m_message), c.message);
  }
}

TEST_F(RestoreRunTest, StorageOfAnotherComputerRestores) {
  {
    CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
    loadDestination(d);
    d.m_computerId = TString::fromBytes("\x00\x01other-computer-id-of-32-bytes!", 32);
    d.m_computerName = "Other";
    EErrorCode status;
    d.save(status);
    ASSERT_TRUE(status.isSuccess());
  }
  select({"/b.txt"}, 2, folder.sub("t"));
  EErrorCode status;
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(names(snapshotOf(folder.sub("t"))), std::vector<std::string>({"b.txt"}));
  EXPECT_EQ(messagesStartingWith("read backup destination, computer: Other (").size(), 1u);
}

// A selection inside a folder stored packed: the pack's folder is restored into a temporary folder,
// only the selected sub-path is copied to the target, and the temporary folder goes; an estimate makes
// none.
TEST_F(RestoreRunTest, PackedFolderGoesThroughATemporaryFolder) {
  {
    CFolderNode root;
    root.m_destinationPath = TString(location.c_str());
    EErrorCode status;
    loadSavedNodes(
        SRunContext{.m_storage = &unix, .m_feedback = &feedback, .m_hashEngine = &calculator, .m_option = &options},
        root, true, status);
    ASSERT_TRUE(status.isSuccess());
    CFileSystemNode& pk = root.m_nodes[TString("pk")] =
        makeNode(TString("pk"), node_folder, node_current, 2, TString("2_pk_more_1.zip"));
    pk.m_file.flags = kFilePackedFolder;
    root.m_bnodesLoaded = true;
    writeNodes(root, options);
  }
  std::vector<std::string> restorePaths;
  processor.m_override = [&](CEngineState&, int32_t mode, SFolderWork& work, EErrorCode& status) {
    if (mode != operationRestore) return false;
    // Stands in for the unpacking of the pack, which the folder restore does.
    const std::string target = work.m_restorePath.c_str();
    restorePaths.push_back(target);
    if (!engine.m_option.m_bestimate) {
      for (const char* dir : {"/pk", "/pk/inner"}) mkdir((target + dir).c_str(), 0755);
      writeFileBytes(target + "/pk/inner/f", "f2");
      writeFileBytes(target + "/pk/other", "o2");
    }
    status.clear();
    return true;
  };
  select({"/pk/inner/f"}, 2, folder.sub("t"));
  EErrorCode status;
  mkdir(folder.sub("t").c_str(), 0755);
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(restorePaths.size(), 1u);
  EXPECT_EQ(restorePaths[0].substr(0, 12), "/tmp/restore");
  EXPECT_EQ(restorePaths[0].size(), 17u);
  struct stat st;
  EXPECT_NE(lstat(restorePaths[0].c_str(), &st), 0);
  EXPECT_EQ(names(snapshotOf(folder.sub("t"))), std::vector<std::string>({"f"}));

  engine.m_option.m_bestimate = true;
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(restorePaths.size(), 2u);
  EXPECT_EQ(restorePaths[1], folder.sub("t"));
}

// A restore stopped in a folder leaves a continue file; the next run resumes there and restores what
// the stopped run was asked for: the rest of that selection, nothing beside it.
TEST_F(RestoreRunTest, AnInterruptedRestoreResumesWithItsSelection) {
  bool failSub = true;
  processor.m_override = [&](CEngineState&, int32_t mode, SFolderWork& work, EErrorCode& status) {
    if (mode != operationRestore || !failSub || !(work.m_sourcePath == "/sub")) return false;
    status.setFailure("connection lost");
    return true;
  };
  select({"/a.txt", "/sub"}, 4, folder.sub("t"));
  mkdir(folder.sub("t").c_str(), 0755);
  EErrorCode status;
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_EQ(names(snapshotOf(folder.sub("t"))), std::vector<std::string>({"a.txt", "sub"}));

  failSub = false;
  feedback.clear();
  select({"/a.txt", "/sub"}, 4, folder.sub("t"));
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(messagesStartingWith("continue from file").size(), 1u);
  EXPECT_EQ(names(snapshotOf(folder.sub("t"))), std::vector<std::string>({"a.txt", "sub", "sub/x", "sub/y"}));
}

// A restore changes nothing on the storage: a folder whose node file is broken is reported (an event
// the run's end counts) and left as it is, and the rest of the tree is restored.
TEST_F(RestoreRunTest, ABrokenNodeFileIsReportedAndLeftAsItIs) {
  const std::string broken(80, 'x');
  body("sub/.savednodes/nodes.nds", broken);
  select({"/"}, 4, folder.sub("t"));
  EErrorCode status;
  engine.restoreFolder(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(names(snapshotOf(folder.sub("t"))), std::vector<std::string>({"a.txt", "b.txt", "sub"}));
  std::string bytes;
  ASSERT_TRUE(readFileBytes(location + "/sub/.savednodes/nodes.nds", bytes));
  EXPECT_EQ(bytes, broken);
  const auto events = feedback.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].second.find("sub/.savednodes/nodes.nds for folder /sub should exist, but they are broken"),
            std::string::npos)
      << events[0].second;
}

TEST(TmpPathGuard, RemovesUnlessKept) {
  CTempFolder scratch;
  const std::string kept = scratch.sub("kept");
  const std::string gone = scratch.sub("gone");
  for (const std::string& path : {kept, gone}) {
    mkdir(path.c_str(), 0755);
    writeFileBytes(path + "/f", "x");
  }
  EErrorCode status;
  {
    CTmpPathGuard keep(TString(kept.c_str()), &status, true);
    CTmpPathGuard remove(TString(gone.c_str()), &status, false);
  }
  EXPECT_TRUE(status.isSuccess());
  struct stat st;
  EXPECT_EQ(lstat(kept.c_str(), &st), 0);
  EXPECT_NE(lstat(gone.c_str(), &st), 0);
}

}  // namespace
