// What the engine asks of a storage per stored folder: a first backup, a backup that finds nothing
// changed, and a restore of a small tree, each on a storage that records every call (a local folder
// below a recording file system), and the restore's target the same way. Network storages pay per
// request, so the counts that matter are held here as a table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/records/CComputer.h"
#include "engine/runs/CBackupThreads.h"
#include "engine/walk/CNodeFolderProcessor.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CRecordingFileSystem.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TreeSnapshot.h"

namespace {

class StorageRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    EErrorCode status;
    ASSERT_NE(nullptr, CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status));
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("docs/letters")));
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("music")));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("a.txt"), "alpha"));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/b.txt"), "bravo"));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/letters/c.txt"), "charlie"));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/letters/e.txt"), std::string(200000, 'e')));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("music/d.txt"), "delta"));
    ASSERT_EQ(0, mkdir(m_storage.sub(".computer").c_str(), 0755));
    m_engine.m_name = "Home.Docs";
    m_engine.m_threadNumber = 2;
    m_engine.m_option.m_storageLocation = TString(m_storage.path().c_str());
    m_engine.m_backupSelection.m_include.addPath(TString(m_source.path().c_str()));
    CBaseFileSystem* storage = &m_recorded;
    m_engine.m_storageMaker = [storage](const TString&) -> CBaseFileSystem* {
      return new testsupport::CForwardingFileSystem(storage);
    };
    m_engine.m_pTargetFileSystem = &m_target;
  }
  void TearDown() override { CComputer::resetInstance(); }

  // One pass of a backup (the estimate, or the backup after it); the calls are kept under `step`.
  void backUp(const std::string& step, bool estimate) {
    m_recorded.clearEvents();
    m_engine.m_option.m_bestimate = estimate;
    EErrorCode status;
    m_engine.backupFolder(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    m_storageCalls[step] = m_recorded.events();
  }
  void restore(const std::string& into) {
    m_recorded.clearEvents();
    m_target.clearEvents();
    m_engine.m_restoreList.clear();
    m_engine.m_restoreList.m_include.addPath(TString(m_source.path().c_str()));
    m_engine.m_option.m_restoreOption.m_generation = -1;
    m_engine.m_option.m_restoreOption.m_target = TString(into.c_str());
    m_engine.m_option.m_bestimate = false;
    EErrorCode status;
    m_engine.restoreFolder(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    m_storageCalls["restore"] = m_recorded.events();
    m_targetCalls = m_target.events();
  }
  // The calls of a list that are `operation` on a path that `wanted` accepts.
  static int64_t callsOf(const std::vector<std::string>& calls, const std::string& operation,
                         const std::function<bool(const std::string&)>& wanted) {
    int64_t count = 0;
    for (const std::string& call : calls)
      if (call.rfind(operation + " ", 0) == 0 && wanted(call.substr(operation.size() + 1))) ++count;
    return count;
  }
  // The node records the storage holds: one per stored folder.
  int64_t storedFolders() {
    int64_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_storage.sub(".computer")))
      if (entry.path().extension() == ".nds" && entry.path().string().find("rollback") == std::string::npos) ++count;
    return count;
  }

  std::map<std::string, std::vector<std::string>> m_storageCalls;
  std::vector<std::string> m_targetCalls;
  testsupport::CRedirectedSystem m_redirect;
  testsupport::CTempFolder m_source;
  testsupport::CTempFolder m_storage;
  testsupport::CTempFolder m_scratch;
  CUnixFileSystem m_storageDisk;
  testsupport::CRecordingFileSystem m_recorded{&m_storageDisk};
  CLocalFileSystem m_targetDisk;
  testsupport::CRecordingFileSystem m_target{&m_targetDisk};
  testsupport::CRecordingFeedback m_feedback;
  CStatistic m_statistic;
  CNodeFolderProcessor m_processor;
  CBackupThreads m_engine{&m_feedback, &m_statistic, &m_processor};
};

bool pathEndsWith(const std::string& path, const std::string& tail) {
  return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

// Per stored folder, a walk looks at its node record once (the look gives the size its read needs); a
// load of the storage's description looks once for whether it is there and how big; a restore does not
// look for an unfinished restore or the leftovers of an earlier transaction in a target folder it made
// itself. "was": the count before.
TEST_F(StorageRequests, EachRunAsksTheStorageForANodeRecordOnceAndSkipsImpossibleJournalLooks) {
  backUp("first estimate", true);
  backUp("first backup", false);
  backUp("no-change estimate", true);
  backUp("no-change backup", false);
  const std::string into = m_scratch.sub("restored");
  restore(into);
  const int64_t folders = storedFolders();
  ASSERT_EQ(6, folders);  // the storage's root, the folders above the source, the source and its three folders

  const auto nodeRecord = [](const std::string& path) { return pathEndsWith(path, ".nds"); };
  const auto description = [](const std::string& path) { return pathEndsWith(path, "/.computer/backup.destination"); };
  const auto nodeRecordReads = [&](const std::string& step) {
    return callsOf(m_storageCalls[step], "openFile", [](const std::string& call) {
      return call.find(".nds read ") != std::string::npos && call.find("/rollback/") == std::string::npos;
    });
  };
  struct SCase {
    const char* step;
    const char* what;
    int64_t now;
    int64_t was;
    int64_t counted;
  };
  const std::vector<SCase> cases = {
      // A walk that finds every folder stored reads each record once, after one look.
      {"no-change estimate", "node-record looks per stored folder", 1, 2,
       callsOf(m_storageCalls["no-change estimate"], "statNode", nodeRecord) / folders},
      {"no-change estimate", "node-record reads per stored folder", 1, 1,
       nodeRecordReads("no-change estimate") / folders},
      {"restore", "node-record looks per stored folder", 1, 2,
       callsOf(m_storageCalls["restore"], "statNode", nodeRecord) / folders},
      {"restore", "node-record reads per stored folder", 1, 1, nodeRecordReads("restore") / folders},
      // The restore's one load of the description: the load's look, and its read's look for the size.
      {"restore", "description looks", 2, 3, callsOf(m_storageCalls["restore"], "statNode", description)},
      {"restore", "description reads", 1, 1,
       callsOf(m_storageCalls["restore"], "openFile", [&](const std::string& call) {
         return call.find("/.computer/backup.destination read ") != std::string::npos;
       })},
      // The target folder the restore made holds no journal to look for, neither before its restore
      // nor before the first transaction that writes into it; nor a rollback folder to remove first.
      {"restore", "journal looks in the target it made", 0, 2,
       callsOf(m_targetCalls, "statNode", [&](const std::string& path) { return path == into + "/rnodes.journal"; })},
      {"restore", "rollback folder removals in the target it made", 0, 1,
       callsOf(m_targetCalls, "deleteNode", [&](const std::string& path) { return path == into + "/rnodes.rollback"; })},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(c.now, c.counted) << c.step << ": " << c.what << " (was " << c.was << ")";
  // Exact multiples: no folder was looked at more often than another.
  EXPECT_EQ(folders, callsOf(m_storageCalls["restore"], "statNode", nodeRecord));
  EXPECT_EQ(folders, callsOf(m_storageCalls["no-change estimate"], "statNode", nodeRecord));
}

}  // namespace
