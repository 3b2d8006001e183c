// A first backup killed after it stored some folders, then every file of the source appended to: the
// backup that completes the interrupted one (it takes the same generation) must compare every folder
// with the source, the ones stored before the kill included, and the newest generation must restore
// equal to the source.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/CUserAction.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/threads.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testsupport::CFaultFileSystem;

class CIgnoredAction : public CUserAction {
 public:
  void run(const EErrorCode&) override {}
};

class InterruptedBackupTest : public testsupport::EngineJobFixture {
 protected:
  void SetUp() override {
    EngineJobFixture::SetUp();
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("docs/letters")));
    ASSERT_TRUE(std::filesystem::create_directories(m_source.sub("music")));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/letters/d.txt"), "delta"));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("music/e.txt"), "echo"));
    std::filesystem::copy(m_storage.path(), m_empty.sub("storage"), std::filesystem::copy_options::recursive);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_source.path()))
      if (entry.is_regular_file()) m_files.push_back(entry.path().string());
    for (const std::string& file : m_files) {
      std::string bytes;
      ASSERT_TRUE(testsupport::readFileBytes(file, bytes));
      m_bytes.push_back(bytes);
    }
  }

  testsupport::TTreeSnapshot tree(const std::string& root) {
    CUnixFileSystem unix;
    testsupport::TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, root, snapshot, error)) << error;
    return snapshot;
  }

  // A storage that ends the process as planned; it lives as long as the test, as the engine lets go
  // of a run's storage only when its next run starts.
  CFaultFileSystem* faultStorage() {
    m_kept.push_back(std::make_unique<CUnixFileSystem>());
    CBaseFileSystem* inner = m_kept.back().get();
    m_kept.push_back(std::make_unique<CFaultFileSystem>(inner));
    return static_cast<CFaultFileSystem*>(m_kept.back().get());
  }
  // The job's last operation thread has ended (it signals the run's end just before it does).
  void joinLastRun() {
    if (!job().m_pThread) return;
    joinThread(job().m_pThread);
    job().m_pThread = nullptr;
  }
  void backUpThrough(CBaseFileSystem* storage) {
    job().m_engine.m_storageMaker = [storage](const TString&) -> CBaseFileSystem* {
      return new testsupport::CForwardingFileSystem(storage);
    };
    runToItsEnd(schedule_backup);
    job().m_engine.m_storageMaker = nullptr;
  }
  // An empty storage, the source as it was first, and no continue file.
  void startOver() {
    std::filesystem::remove_all(m_storage.path());
    std::filesystem::copy(m_empty.sub("storage"), m_storage.path(), std::filesystem::copy_options::recursive);
    for (size_t i = 0; i < m_files.size(); ++i) ASSERT_TRUE(testsupport::writeFileBytes(m_files[i], m_bytes[i]));
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(
             m_redirect.home() + "/Library/Application Support/tessaly", ignored))
      if (entry.path().string().find(".continue.") != std::string::npos) std::filesystem::remove(entry.path());
  }

  std::vector<std::unique_ptr<CBaseFileSystem>> m_kept;
  testsupport::CTempFolder m_empty;
  std::vector<std::string> m_files;
  std::vector<std::string> m_bytes;
};

TEST_F(InterruptedBackupTest, TheBackupThatCompletesAKilledFirstOneStoresEveryFolderAsTheSourceIsNow) {
  CFaultFileSystem& counter = *faultStorage();
  backUpThrough(&counter);
  ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  const int calls = counter.mutatingCalls();
  ASSERT_GT(calls, 8);
  // Kills in the walk, after folders were stored and before the generation was committed.
  for (int k : {calls / 3, calls / 2, 2 * calls / 3, 5 * calls / 6}) {
    SCOPED_TRACE("killed at call " + std::to_string(k) + " of " + std::to_string(calls));
    startOver();
    // The child gets this thread alone: no other thread may hold a lock it needs.
    joinLastRun();
    const pid_t child = fork();
    if (child == 0) {
      CFaultFileSystem& killer = *faultStorage();
      killer.killAtMutatingCall(k, false);
      backUpThrough(&killer);
      _exit(0);
    }
    int childStatus = 0;
    ASSERT_EQ(child, waitpid(child, &childStatus, 0));
    ASSERT_TRUE(WIFSIGNALED(childStatus)) << "the first backup ended before its kill";
    for (const std::string& file : m_files) {
      std::string bytes;
      ASSERT_TRUE(testsupport::readFileBytes(file, bytes));
      ASSERT_TRUE(testsupport::writeFileBytes(file, bytes + ", appended"));
    }
    runToItsEnd(schedule_backup);
    ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
    const std::vector<int64_t> generations = storedGenerations();
    ASSERT_FALSE(generations.empty());
    const std::string target = m_scratch.sub("restore " + std::to_string(k));
    ASSERT_TRUE(std::filesystem::create_directories(target));
    CIgnoredAction action;
    restoreToItsEnd(generations.front(), target, &action);
    ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
    EXPECT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())))
        << job().m_runFeedback.m_logText.c_str();
  }
}

}  // namespace
