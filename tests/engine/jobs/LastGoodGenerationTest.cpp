// A second backup that fails, is killed or loses its power at any write or rename of the storage
// leaves an unfinished transaction behind (a body moved into the history, a node file or the storage
// description being rewritten). Until a later backup recovers it, the generation before must still
// verify clean and restore equal to its source, and neither run may change the storage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/jobs/CUserAction.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/threads.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/Campaign.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using testsupport::CFaultFileSystem;

class CIgnoredAction : public CUserAction {
 public:
  void run(const EErrorCode&) override {}
};

// The points a sweep tries in the default campaign size (Campaign.h), of the hundreds of calls the
// second backup makes: each restores and compares a whole generation.
constexpr int kSampledPoints = 24;

// How a point of the sweep disturbs the second backup.
enum class EFault { failure, kill, powerCut };

const char* faultName(EFault fault) {
  switch (fault) {
    case EFault::failure: return "failure";
    case EFault::kill: return "kill";
    case EFault::powerCut: return "power cut";
  }
  return "";
}

class LastGoodGenerationCrashTest : public testsupport::EngineJobFixture {
 protected:
  // The first generation of the fixture's tree, then the changes the second backup stores: a changed
  // file at the top and one below (their first versions move into the history), one deleted, one new.
  void SetUp() override {
    EngineJobFixture::SetUp();
    runToItsEnd(schedule_backup);
    ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
    m_first = tree(m_source.path());
    std::filesystem::copy(m_storage.path(), m_pristine.sub("storage"), std::filesystem::copy_options::recursive);
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("a.txt"), "alpha, changed"));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/b.txt"), "bravo, changed"));
    ASSERT_EQ(0, unlink(m_source.sub("docs/c.txt").c_str()));
    ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("docs/e.txt"), "echo"));
  }

  testsupport::TTreeSnapshot tree(const std::string& root) {
    CUnixFileSystem unix;
    testsupport::TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, root, snapshot, error)) << error;
    return snapshot;
  }

  // The storage as the first backup left it, and no continue file of an earlier point.
  void resetStorage() {
    std::filesystem::remove_all(m_storage.path());
    std::filesystem::copy(m_pristine.sub("storage"), m_storage.path(), std::filesystem::copy_options::recursive);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(
             m_redirect.home() + "/Library/Application Support/tessaly", ignored))
      if (entry.path().string().find(".continue.") != std::string::npos) std::filesystem::remove(entry.path());
  }

  // A storage over the storage folder that fails or ends the process as planned. It lives as long as
  // the test: the engine lets go of a run's storage only when its next run starts.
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

  // The second backup through `storage` (not owned), on the job's own thread.
  void secondBackup(CBaseFileSystem* storage) {
    job().m_engine.m_storageMaker = [storage](const TString&) -> CBaseFileSystem* {
      return new testsupport::CForwardingFileSystem(storage);
    };
    runToItsEnd(schedule_backup);
    job().m_engine.m_storageMaker = nullptr;
  }

  // The consistency problems recorded since the schedule held `since` of them.
  std::vector<std::string> problemsSince(size_t since) {
    list<SBackupEvent> events;
    job().m_schedule.copyEvents(events, true);
    std::vector<std::string> texts;
    size_t at = 0;
    for (const SBackupEvent& event : events)
      if (at++ >= since) texts.emplace_back(event.m_error.c_str());
    return texts;
  }
  size_t problemCount() { return problemsSince(0).size(); }

  // Verifies the storage and restores the first generation: both clean, the restore equal to the
  // first source, the storage unchanged. Empty, or what went wrong.
  std::string lastGoodGenerationHolds(const std::string& point) {
    const testsupport::TTreeSnapshot left = tree(m_storage.path());
    const size_t before = problemCount();
    runToItsEnd(schedule_verify);
    std::string problem;
    if (job().m_lastStatus.isFailure()) problem += "verify: " + std::string(job().m_lastStatus.m_message.c_str()) + "\n";
    for (const std::string& text : problemsSince(before)) problem += "verify found: " + text + "\n";
    const std::string target = m_scratch.sub("restore " + point);
    std::filesystem::create_directories(target);
    CIgnoredAction action;
    restoreToItsEnd(0, target, &action);
    if (job().m_lastStatus.isFailure()) problem += "restore: " + std::string(job().m_lastStatus.m_message.c_str()) + "\n";
    for (const std::string& text : problemsSince(before)) problem += "restore found: " + text + "\n";
    const std::string difference = testsupport::snapshotDifference(m_first, tree(target + m_source.path()));
    if (!difference.empty()) problem += "the restore differs from the first source:\n" + difference;
    const std::string changed = testsupport::snapshotDifference(left, tree(m_storage.path()));
    if (!changed.empty()) problem += "the verify and the restore changed the storage:\n" + changed;
    std::filesystem::remove_all(target);
    if (!problem.empty()) {
      problem += "the storage as the backup left it:\n";
      for (const auto& entry : std::filesystem::recursive_directory_iterator(m_storage.path()))
        problem += "  " + entry.path().string().substr(m_storage.path().size()) +
                   (entry.is_regular_file() ? " " + std::to_string(entry.file_size()) : std::string("/")) + "\n";
    }
    return problem;
  }

  // The sweep: the second backup disturbed at each point, then the first generation checked. A sweep
  // long enough to be split goes in `parts` tests, each taking every parts-th point from `part` on, so
  // that they run side by side.
  void sweep(EFault fault, int part = 0, int parts = 1) {
    // The undisturbed second backup counts the points.
    resetStorage();
    CFaultFileSystem& counter = *faultStorage();
    secondBackup(&counter);
    ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
    ASSERT_GT(counter.countOf(CFaultFileSystem::op_renameNode), 0);
    // The points (numbered from 1) and their kinds, for the campaign's sample (Campaign.h).
    std::vector<std::pair<CFaultFileSystem::EOperation, int>> points;
    std::vector<int> kinds;
    if (fault == EFault::failure) {
      // A full disk refuses a write, or the storage a rename.
      for (auto operation : {CFaultFileSystem::op_writeFile, CFaultFileSystem::op_renameNode}) {
        for (int k = 0; k < counter.countOf(operation); ++k) {
          points.emplace_back(operation, k);
          kinds.push_back(operation);
        }
      }
    } else {
      const std::vector<CFaultFileSystem::SMutation> calls = counter.mutations();
      for (int k = 1; k <= static_cast<int>(calls.size()); ++k) {
        points.emplace_back(CFaultFileSystem::op_other, k);
        kinds.push_back(2 * calls[k - 1].operation + (calls[k - 1].flush ? 1 : 0));
      }
    }
    const std::vector<int> chosen =
        testsupport::campaignPoints(std::string("last good generation, ") + faultName(fault), kinds, kSampledPoints);
    int disturbed = 0;
    for (size_t i = part; i < chosen.size(); i += parts) {
      const int at = chosen[i];
      const auto [operation, k] = points[at - 1];
      const std::string point = std::string(faultName(fault)) + " at " + std::to_string(at);
      SCOPED_TRACE(point);
      resetStorage();
      if (fault == EFault::failure) {
        CFaultFileSystem& failing = *faultStorage();
        EErrorCode full;
        full.setFailure("cannot write, No space left on device");
        failing.failNext(operation, full, 1, k);
        secondBackup(&failing);
        disturbed += job().m_lastStatus.isFailure();
      } else {
        // The child gets this thread alone: no other thread may hold a lock it needs.
        joinLastRun();
        const pid_t child = fork();
        if (child == 0) {
          CFaultFileSystem& killer = *faultStorage();
          if (fault == EFault::powerCut) {
            killer.trackPowerCut(m_storage.path());
            killer.cutPowerAtMutatingCall(k, false);
          } else {
            killer.killAtMutatingCall(k, false);
          }
          secondBackup(&killer);
          _exit(0);
        }
        int childStatus = 0;
        ASSERT_EQ(child, waitpid(child, &childStatus, 0));
        disturbed += WIFSIGNALED(childStatus) && WTERMSIG(childStatus) == SIGKILL;
      }
      const std::string problem = lastGoodGenerationHolds(point);
      EXPECT_EQ("", problem) << job().m_runFeedback.m_logText.c_str();
      if (!problem.empty()) break;  // one point's log is enough to find the cause
    }
    EXPECT_GT(disturbed, 0);
    // The next backup recovers whatever the last point left and stores the second source.
    secondBackup(faultStorage());
    ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
    const std::string target = m_scratch.sub("newest");
    std::filesystem::create_directories(target);
    CIgnoredAction action;
    restoreToItsEnd(storedGenerations().front(), target, &action);
    EXPECT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())));
  }

  std::vector<std::unique_ptr<CBaseFileSystem>> m_kept;
  testsupport::CTempFolder m_pristine;
  testsupport::TTreeSnapshot m_first;
};

// The sweeps are crash matrices in length (CTest's "slow" label and its longer time); the kill and the
// power cut each run as two halves side by side.
TEST_F(LastGoodGenerationCrashTest, AFailedWriteOrRenameOfTheNextBackupHidesNothingOfIt) { sweep(EFault::failure); }

TEST_F(LastGoodGenerationCrashTest, AKillAtAnEvenCallOfTheNextBackupHidesNothingOfIt) {
  sweep(EFault::kill, 0, 2);
}

TEST_F(LastGoodGenerationCrashTest, AKillAtAnOddCallOfTheNextBackupHidesNothingOfIt) {
  sweep(EFault::kill, 1, 2);
}

TEST_F(LastGoodGenerationCrashTest, APowerCutAtAnEvenCallOfTheNextBackupHidesNothingOfIt) {
  sweep(EFault::powerCut, 0, 2);
}

TEST_F(LastGoodGenerationCrashTest, APowerCutAtAnOddCallOfTheNextBackupHidesNothingOfIt) {
  sweep(EFault::powerCut, 1, 2);
}

}  // namespace
