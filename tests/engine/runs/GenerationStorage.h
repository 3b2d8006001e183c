// A storage with five generations (0 to 4) built with the node records and folder transactions the
// backup writes, and an engine whose workers run the real deletion pass and the real folder restore,
// for the tests of the deletion, delete-and-backup and restore runs.
//
// Storage (nodes mode 0, the stored root is the storage location):
//   a.txt  changed in every generation: "a0" ... "a4"; older versions in ".savednodes/<g>-a.txt"
//   b.txt  made in 1 ("b1")
//   c.txt  made in 3 ("c3", kept as ".savednodes/3-c.txt"), gone in 4
//   sub/   made in 1, written in 1, 3, 4: x made in 1 ("x1"); y made in 3 ("y3" in ".savednodes/3-y"),
//          changed in 4 ("y4")
//   old/   made in 1 with z ("z1"), gone in 2
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/format/storageformat.h"
#include "engine/runs/CBackupThreads.h"
#include "engine/txn/CTransactionJournal.h"
#include "engine/passes/folderdeletion.h"
#include "engine/walk/folderwork.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/records/CFolderNode.h"
#include "engine/passes/folderrestore.h"
#include "engine/passes/savednodes.h"
#include "engine/records/nodefile.h"
#include "engine/tree/storagenaming.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "tests/engine/tree/NodeTreeFixture.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TreeSnapshot.h"

namespace testsupport {

// The folder work of the runs: the deletion pass (mode 2) and the folder restore (mode 1) as the
// engine's real processor will call them; `override` may take a folder over first (true: handled).
class CRunProcessor : public IFolderProcessor {
 public:
  void processFolder(CEngineState& engine, int32_t mode, SFolderWork& work, EErrorCode& status) override {
    if (m_override && m_override(engine, mode, work, status)) return;
    if (mode == operationDelete) {
      deleteFolderWork(engine.runContext(operationDelete), work, status);
      return;
    }
    if (mode != operationRestore) {
      status.setFailure("unexpected mode");
      return;
    }
    restoreFolderWork(engine.runContext(operationRestore), work, status);
  }

  std::function<bool(CEngineState&, int32_t, SFolderWork&, EErrorCode&)> m_override;
};

// The engine of the run tests; the backup step of delete-and-backup only counts its calls.
class CRunEngine : public CBackupThreads {
 public:
  CRunEngine(COperationFeedback* feedback, CStatistic* statistic, IFolderProcessor* processor)
      : CBackupThreads(feedback, statistic, processor) {}
  void backupAfterDeletion(EErrorCode& status) override {
    ++m_backups;
    m_backupEstimates += m_option.m_bestimate ? 1 : 0;
    status.clear();
  }
  int m_backups = 0;
  int m_backupEstimates = 0;
};

class GenerationStorageTest : public ::testing::Test {
 public:
  void SetUp() override {
    CComputer::resetInstance();
    unix.setup(CStorageLocation(), TString(), TString());
    buildAt(folder.sub("st"));
    engine.m_option.m_storageLocation = options.m_storageLocation;
    engine.m_threadNumber = 2;
    engine.m_name = "delete job";
  }
  void TearDown() override {
    EErrorCode ignored;
    unix.destroy(ignored);
    CComputer::resetInstance();
  }

  // Builds the storage in `place` (a folder not made yet) and makes it the one the tests work on.
  void buildAt(const std::string& place) {
    location = place;
    for (const char* dir : {"", "/.computer", "/.savednodes", "/sub", "/sub/.savednodes", "/old", "/old/.savednodes"})
      ASSERT_EQ(mkdir((location + dir).c_str(), 0755), 0) << dir;
    options.m_storageLocation = TString(location.c_str());
    options.m_nodesMode = 0;
    options.m_verifyMode = 1;
    buildStorage();
  }

  TString at(const std::string& relative) const { return TString((location + "/" + relative).c_str()); }
  void body(const std::string& relative, const std::string& bytes) {
    ASSERT_TRUE(writeFileBytes(location + "/" + relative, bytes)) << relative;
  }
  bool exists(const std::string& relative) const {
    struct stat st;
    return lstat((location + "/" + relative).c_str(), &st) == 0;
  }

  static CFileSystemNode file(const char* name, ENodeState state, int64_t generation, const char* storageName,
                              int64_t size) {
    CFileSystemNode node = makeNode(TString(name), node_file, state, generation, TString(storageName));
    node.m_node.size = size;
    node.m_node.mtime = 1700000000 + generation;
    return node;
  }
  static CFileSystemNode& version(CFileSystemNode& node, ENodeState state, int64_t generation, const char* storageName,
                                  int64_t size) {
    CFileSystemNode& v = addVersion(node, state, generation, TString(storageName));
    v.m_node.size = size;
    v.m_node.mtime = 1700000000 + generation;
    return v;
  }

  // Writes a folder's node file in a transaction of its own, as a backup's commit does.
  void writeNodes(CFolderNode& record, CBackupOption& with) {
    int32_t place = 0, compressed = 0;
    bool plain = true;
    folderTransactionSettings(with.m_nodesMode, place, plain, compressed);
    CTransactionJournal transaction(place, plain, compressed);
    TString text;
    EErrorCode status;
    saveSavedNodes(SRunContext{.m_storage = &unix, .m_option = &with}, record, transaction, nullptr, text, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    transaction.execute(
        SRunContext{.m_local = &unix, .m_storage = &unix, .m_feedback = &feedback, .m_hashEngine = &calculator},
        record.m_destinationPath, computerFolderPath(with.m_storageLocation), &options.m_verifyMode, nullptr, false,
        status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  void buildStorage() {
    CFolderNode root;
    root.m_destinationPath = TString(location.c_str());
    CFileSystemNode& a = root.m_nodes[TString("a.txt")] = file("a.txt", node_current, 4, "a.txt", 2);
    for (int g = 0; g < 4; ++g) {
      const std::string name = ".savednodes/" + std::to_string(g) + "-a.txt";
      version(a, node_current, g, name.c_str(), 2);
      body(name, "a" + std::to_string(g));
    }
    body("a.txt", "a4");
    root.m_nodes[TString("b.txt")] = file("b.txt", node_current, 1, "b.txt", 2);
    body("b.txt", "b1");
    CFileSystemNode& c = root.m_nodes[TString("c.txt")] = file("c.txt", node_deleted, 4, "", 0);
    version(c, node_current, 3, ".savednodes/3-c.txt", 2);
    body(".savednodes/3-c.txt", "c3");
    CFileSystemNode& sub = root.m_nodes[TString("sub")] = makeNode(TString("sub"), node_folder, node_current, 1);
    for (int64_t g : {1, 3, 4}) sub.m_folderGenerations[g] = true;
    CFileSystemNode& old = root.m_nodes[TString("old")] = makeNode(TString("old"), node_folder, node_deleted, 2);
    old.m_fileSystemName = TString();
    addVersion(old, node_current, 1, TString("old")).m_folderGenerations[1] = true;
    writeNodes(root, options);

    CFolderNode subRecord;
    subRecord.m_destinationPath = at("sub");
    subRecord.m_nodes[TString("x")] = file("x", node_current, 1, "x", 2);
    body("sub/x", "x1");
    CFileSystemNode& y = subRecord.m_nodes[TString("y")] = file("y", node_current, 4, "y", 2);
    version(y, node_current, 3, ".savednodes/3-y", 2);
    body("sub/y", "y4");
    body("sub/.savednodes/3-y", "y3");
    writeNodes(subRecord, options);

    CFolderNode oldRecord;
    oldRecord.m_destinationPath = at("old");
    oldRecord.m_nodes[TString("z")] = file("z", node_current, 1, "z", 2);
    body("old/z", "z1");
    writeNodes(oldRecord, options);

    EErrorCode status;
    CComputer* computer = CComputer::instance(&unix, &calculator, nullptr, status);
    ASSERT_NE(computer, nullptr) << status.m_message.c_str();
    CBackupDestination destination(&unix, &calculator, nullptr, at(".computer/backup.destination"));
    destination.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    destination.m_computerId = computer->m_identifier;
    destination.m_computerName = computer->m_computerName;
    destination.m_generationList.removeAll();
    destination.m_generationTimes.removeAll();
    for (int64_t g = 4; g >= 0; --g) {
      destination.m_generationList.add(g);
      destination.m_generationTimes.add(1700000000 + g * 3600);
    }
    destination.m_nextGeneration = 5;
    destination.m_nodesMode = 0;
    destination.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  CBackupDestination* loadDestination(CBackupDestination& destination) {
    EErrorCode status;
    destination.load(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    return &destination;
  }

  TTreeSnapshot storageSnapshot() {
    TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(snapshotTree(&unix, location, snapshot, error)) << error;
    return snapshot;
  }

  std::vector<std::string> messagesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : feedback.texts())
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }

  void setGenerations(array<int64_t>& target, std::initializer_list<int64_t> generations) {
    target.removeAll();
    for (int64_t g : generations) target.add(g);
  }

  CRedirectedSystem system;
  CTempFolder folder;
  std::string location;
  CUnixFileSystem unix;
  CCalculate calculator;
  CBackupOption options;
  CRecordingFeedback feedback;
  CStatistic statistic;
  CRunProcessor processor;
  CRunEngine engine{&feedback, &statistic, &processor};
};

}  // namespace testsupport
