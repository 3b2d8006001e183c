/*
 * Runs the threaded engine over small real folder trees, with a scripted folder processor and a
 * storage that reports a chosen kind. A test queues a start folder with copyFolder, calls
 * startThreads and then finishThreads, which waits for the workers and tells whether work was left
 * over. The processor queues the sub-folders it finds, so the walk feeds itself, and it records
 * what it saw for the checks afterwards. Folders left by a failed run go into the engine's
 * continue state, from which the resume tests start again, directly or through a saved file.
 */
#include "engine/runs/CBackupThreads.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CUnixFileSystem.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingFeedback.h"
#include "platform/paths.h"
#include "tests/support/TempFolder.h"

using testsupport::CRecordedSleeps;
using testsupport::CRecordingFeedback;
using testsupport::CTempFolder;

namespace {

// A storage of a chosen kind on the local disk.
class CKindStorage : public testsupport::CForwardingFileSystem {
 public:
  // The base is constructed before m_unix, so it receives the address of an object that does not
  // exist yet and must do no more than store it.
  CKindStorage(int32_t type, uint32_t capabilities)
      : CForwardingFileSystem(&m_unix), m_type(type), m_capabilities(capabilities) {}
  int32_t type() override { return m_type; }
  uint32_t capabilities() override { return m_capabilities; }

 private:
  CUnixFileSystem m_unix;
  int32_t m_type;
  uint32_t m_capabilities;
};

// Walks a local tree: every sub-folder of the source is queued under the same name; one folder may be
// made to fail, with or without the checksum flag, for a number of attempts.
class CTreeWalker : public IFolderProcessor {
 public:
  // Several workers call this at once, so the records and the script fields are used under m_lock.
  // A scripted failure returns before the folder is listed, which means nothing below a failed
  // folder gets queued by that attempt.
  void processFolder(CEngineState&, int32_t mode, SFolderWork& work, EErrorCode& status) override {
    std::unique_lock<std::mutex> guard(m_lock);
    const std::string source = work.m_sourcePath.c_str();
    m_seen.push_back(source);
    m_depths[source] = work.m_depth;
    m_modes.insert(mode);
    // Stores how many sleeps had been recorded when this attempt began. The difference between two
    // entries is the number of sleeps between the two attempts.
    if (m_sleeps) m_sleepsAtAttempt.push_back(static_cast<int>(m_sleeps->sleeps().size()));
    if (m_bblock) {
      m_bblocked = true;
      m_changed.notify_all();
      // Waiting gives up m_lock, which waitBlocked and release both need.
      m_changed.wait(guard, [&] { return !m_bblock; });
    }
    if (source == m_failing) {
      // Attempts count from 0 for each folder, so m_failures = 3 fails attempts 0, 1 and 2 and
      // lets attempt 3 through.
      const int attempt = m_attempts[source]++;
      // The commit is reported even when the same attempt then fails, which is how a folder that
      // made progress before its failure is played.
      if (attempt == m_commitAtAttempt) work.m_bcommitted = true;
      if (attempt < m_failures) {
        status.setFailure("digest mismatch");
        status.m_bChecksum = m_bchecksum;
        return;
      }
    }
    work.m_stage = 1;
    work.m_bytes = 10;
    work.m_folders = 1;
    // From here on just locals and this worker's own work item are used, so other workers need not
    // wait for the disk.
    guard.unlock();
    std::error_code error;
    // With the error code overload a missing folder gives an empty listing instead of an
    // exception. The deletion test relies on this with its source "/nowhere".
    for (const auto& entry : std::filesystem::directory_iterator(source, error)) {
      if (!entry.is_directory()) continue;
      const std::string name = entry.path().filename().string();
      const std::string destination = std::string(work.m_destinationPath.c_str()) + "/" + name;
      work.m_nextItem.setNextItem(TString((source + "/" + name).c_str()), TString(destination.c_str()), TString(),
                                  TString(), -1, 1);
    }
    status.clear();
  }
  void release() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bblock = false;
    m_changed.notify_all();
  }
  // m_bblocked is never set back, so this also returns when the worker blocked before the call.
  void waitBlocked() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait(guard, [&] { return m_bblocked; });
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
  std::map<std::string, int32_t> m_depths;
  std::set<int32_t> m_modes;
  std::string m_failing;
  // So large that the chosen folder fails on every attempt unless a test lowers it.
  int m_failures = 1 << 30;
  bool m_bchecksum = false;
  // -1 matches no attempt, since they count from 0.
  int m_commitAtAttempt = -1;
  std::map<std::string, int> m_attempts;
  bool m_bblock = false;
  bool m_bblocked = false;
  CRecordedSleeps* m_sleeps = nullptr;
  std::vector<int> m_sleepsAtAttempt;
};

class CBackupThreadsTest : public ::testing::Test {
 protected:
  // The three paths create their parents too, which gives six folders below the root: a, a/b,
  // a/b/c, x, x/y and p.
  CBackupThreadsTest() : m_engine(&m_feedback, &m_statistic, &m_walker) {
    for (const char* path : {"a/b/c", "x/y", "p"}) std::filesystem::create_directories(m_tree.sub(path));
    m_root = m_tree.path();
    m_engine.m_pStorageFileSystem = new CKindStorage(1, kCapabilitiesLocalDisk);
    m_engine.m_threadNumber = 3;
  }
  // The start folder is queued before the threads start, because workers that find nothing queued
  // finish at once. If the start fails, the ASSERT leaves this helper with unfinished untouched,
  // so callers preset it to the opposite of what they expect.
  void run(int32_t mode, const std::string& start, bool& unfinished, EErrorCode& status) {
    m_engine.copyFolder(TString(start.c_str()), TString("/"), TString(), TString(), -1, 1, status);
    m_engine.startThreads(status, &m_feedback, mode);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    m_engine.finishThreads(unfinished, status);
  }

  CTempFolder m_tree;
  std::string m_root;
  CRecordingFeedback m_feedback;
  CStatistic m_statistic;
  CTreeWalker m_walker;
  // Declared last, so it is destroyed first, while the feedback, statistic and walker it points to
  // still exist.
  CBackupThreads m_engine;
};

TEST(CBackupThreadsCount, WorkersFollowTheJobOrTheKindOfStorage) {
  struct SCase {
    int32_t threadNumber, type, expected;
  } cases[] = {{0, 7, 7}, {150, 7, 99}, {0, 1, 1}, {0, 3, 3}, {0, 4, 4}, {0, 5, 5}, {0, 15, 15}, {2, 15, 2}};
  for (const SCase& c : cases) EXPECT_EQ(CBackupWorkers::workerCountFor(c.threadNumber, c.type), c.expected);
}

TEST_F(CBackupThreadsTest, StartingWithNothingQueuedFinishesAtOnce) {
  CBackupThreads engine(&m_feedback, &m_statistic, &m_walker);
  engine.m_pStorageFileSystem = new CKindStorage(7, 0);
  engine.m_threadNumber = 0;
  EErrorCode status;
  engine.startThreads(status, &m_feedback, operationBackup);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(engine.m_workers.m_threadCount, 7);
  // The second start is refused, but the pool from the first stays usable: finishThreads below
  // still succeeds and replaces this failure in status.
  engine.startThreads(status, &m_feedback, operationBackup);
  EXPECT_STREQ(status.m_message.c_str(), "cannot start threads in CBackupThreads because they have already been started");
  bool unfinished = true;
  engine.finishThreads(unfinished, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(unfinished);
  engine.finishThreads(unfinished, status);
  EXPECT_STREQ(status.m_message.c_str(), "cannot finish threads in CBackupThreads because they are already finished");
  const auto texts = m_feedback.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "operation thread number set to 7"), texts.end());
}

// A storage whose thread preparation holds each caller until `m_expected` threads are in it at once (or
// a minute passed): a pool that prepares its workers one after another never gets there.
class CPreparedStorage : public CKindStorage {
 public:
  explicit CPreparedStorage(int expected) : CKindStorage(3, 0), m_expected(expected) {}
  void prepareThread(EErrorCode& status) override {
    std::unique_lock<std::mutex> guard(m_lock);
    m_threads.insert(std::this_thread::get_id());
    // Arrivals and departures are counted under m_lock, so the peak is the largest number of
    // threads that were inside together.
    m_peak = std::max(m_peak, ++m_inside);
    m_changed.notify_all();
    // The condition tests the peak, which never falls, and not m_inside. Otherwise the first
    // thread to leave could lower the count before the others woke, and they would wait out the
    // full minute.
    m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_peak >= m_expected; });
    --m_inside;
    status.clear();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::set<std::thread::id> m_threads;
  int m_inside = 0;
  int m_peak = 0;
  const int m_expected;
};

// Every worker readies its own use of the storage as it starts, all at once, before any folder
// reaches it: a network storage's logins then overlap instead of following the walk's spread.
TEST_F(CBackupThreadsTest, EveryWorkerPreparesTheStorageAtOnceAsItStarts) {
  CBackupThreads engine(&m_feedback, &m_statistic, &m_walker);
  // The plain pointer is kept to read the counters later, while the engine still exists.
  auto* storage = new CPreparedStorage(3);
  engine.m_pStorageFileSystem = storage;
  engine.m_threadNumber = 3;
  EErrorCode status;
  engine.startThreads(status, &m_feedback, operationBackup);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  bool unfinished = true;
  engine.finishThreads(unfinished, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::lock_guard<std::mutex> guard(storage->m_lock);
  EXPECT_EQ(storage->m_peak, 3);
  EXPECT_EQ(storage->m_threads.size(), 3u);
  // The thread that called startThreads must not have done any of the preparing itself.
  EXPECT_EQ(storage->m_threads.count(std::this_thread::get_id()), 0u);
}

TEST_F(CBackupThreadsTest, TheWalkVisitsEveryFolderAfterItsParentAndCountsIt) {
  bool unfinished = true;
  EErrorCode status;
  run(operationBackup, m_root, unfinished, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_FALSE(unfinished);
  const std::vector<std::string>& seen = m_walker.m_seen;
  ASSERT_EQ(seen.size(), 7u);
  // Gives a folder's position in the order of visits. A folder that was not visited gets 7, the
  // size of the list. The order of siblings is left open, as it depends on the directory listing
  // and the workers.
  auto at = [&](const std::string& p) { return std::find(seen.begin(), seen.end(), m_root + p) - seen.begin(); };
  EXPECT_EQ(at(""), 0);
  EXPECT_LT(at("/a"), at("/a/b"));
  EXPECT_LT(at("/a/b"), at("/a/b/c"));
  EXPECT_LT(at("/x"), at("/x/y"));
  // The root has depth 0, so a, b and c are at 1, 2 and 3.
  EXPECT_EQ(m_walker.m_depths[m_root + "/a/b/c"], 3);
  // The walker reports 10 bytes and one folder per visit, so seven visits add up to 70 and 7.
  EXPECT_EQ(m_statistic.m_size, 70);
  EXPECT_EQ(m_statistic.m_folderCount, 7);
}

TEST_F(CBackupThreadsTest, AfterAFailureTheQueuedFoldersGoIntoTheContinueState) {
  m_engine.m_threadNumber = 1;
  m_walker.m_failing = m_root + "/a";
  // A non-empty selection makes the comparison of the saved match list at the end meaningful.
  m_engine.m_backupSelection.m_include.addPath(TString("/Users"));
  bool unfinished = false;
  EErrorCode status;
  run(operationBackup, m_root, unfinished, status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_STREQ(status.m_message.c_str(), "digest mismatch");
  EXPECT_TRUE(unfinished);
  std::set<std::string> saved;
  // The saved items are keyed by destination path, and the source is joined on to check both
  // together.
  m_engine.m_continue.m_nextItem.forEach(
      [&](const TString& path, const SNextItem& item) { saved.insert(std::string(path.c_str()) + "<" + item.m_sourcePath.c_str()); });
  // The failed folder and every folder still queued; nothing below the failed one.
  EXPECT_EQ(saved.count("/a<" + m_root + "/a"), 1u);
  EXPECT_EQ(saved.count("/a/b<" + m_root + "/a/b"), 0u);
  const std::vector<std::string>& seen = m_walker.m_seen;
  for (const char* name : {"/x", "/p"}) {
    const bool done = std::find(seen.begin(), seen.end(), m_root + name) != seen.end();
    // Whether a sibling ran before /a depends on the directory listing, so neither outcome can be
    // fixed. Comparing the two flags for inequality demands exactly one of them: a folder in both
    // would be done twice, one in neither would be lost.
    EXPECT_NE(done, saved.count(std::string(name) + "<" + m_root + name) == 1) << name << " is either done or saved";
  }
  EXPECT_EQ(m_engine.m_continue.m_mode, operationBackup);
  EXPECT_TRUE(m_engine.m_continue.m_matchList.isEqual(m_engine.m_backupSelection));
}

TEST_F(CBackupThreadsTest, AChecksumFailureIsRetransactedWithGrowingWaits) {
  struct SCase {
    const char* name;
    uint32_t verifyMode;
    int commitAtAttempt;
    std::vector<int> attempts;  // the attempt numbers of the retransact lines
    bool unfinished;
  } cases[] = {
      {"retried", verify_reupload, -1, {1, 2, 3}, false},
      {"count reset by a commit", verify_reupload, 2, {1, 2, 1}, false},
      {"no re-upload", 0, -1, {}, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CRecordedSleeps sleeps;
    CTreeWalker walker;
    walker.m_sleeps = &sleeps;
    walker.m_failing = m_root + "/p";
    walker.m_failures = 3;
    walker.m_bchecksum = true;
    walker.m_commitAtAttempt = c.commitAtAttempt;
    CRecordingFeedback feedback;
    CStatistic statistic;
    CBackupThreads engine(&feedback, &statistic, &walker);
    engine.m_pStorageFileSystem = new CKindStorage(1, kCapabilitiesLocalDisk);
    engine.m_threadNumber = 1;
    engine.m_option.m_verifyMode = c.verifyMode;
    EErrorCode status;
    engine.copyFolder(TString((m_root + "/p").c_str()), TString("/p"), TString(), TString(), -1, 1, status);
    engine.startThreads(status, &feedback, operationBackup);
    bool unfinished = false;
    engine.finishThreads(unfinished, status);
    EXPECT_EQ(unfinished, c.unfinished);
    std::vector<int> attempts;
    for (const std::string& text : feedback.texts()) {
      int attempt = 0, limit = 0;
      // sscanf returns 2 just for lines of this form with both numbers, so other messages are
      // passed over.
      if (sscanf(text.c_str(), ("retransact folder /p, because of digest mismatch, attempt %d (%d)"), &attempt, &limit) ==
          2) {
        attempts.push_back(attempt);
        EXPECT_GE(limit, 4);
      }
    }
    EXPECT_EQ(attempts, c.attempts);
    if (c.commitAtAttempt < 0 && !c.attempts.empty()) {
      const std::vector<int>& at = walker.m_sleepsAtAttempt;
      // /p has no sub-folders, so the four entries are the three failures and the final success of
      // that one folder.
      ASSERT_EQ(at.size(), 4u);
      for (int i = 1; i <= 3; ++i) {
        const int waited = at[i] - at[i - 1];
        // The number of sleeps doubles: at least 2, 4 and 8 before attempts 1, 2 and 3. Up to two
        // more are allowed in each gap, so the ranges are 2 to 4, 4 to 6 and 8 to 10.
        EXPECT_GE(waited, 1 << i);
        EXPECT_LE(waited, (1 << i) + 2);
      }
    }
  }
}

TEST_F(CBackupThreadsTest, ADeletionFiftyLevelsDownOrDeeperIsRefused) {
  struct SCase {
    int levels;
    bool fails;
  } cases[] = {{49, false}, {50, true}, {51, true}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.levels);
    CRecordingFeedback feedback;
    CTreeWalker walker;
    // A null statistic is accepted, and the walk must still finish.
    CBackupThreads engine(&feedback, nullptr, &walker);
    engine.m_pStorageFileSystem = new CKindStorage(1, kCapabilitiesLocalDisk);
    engine.m_threadNumber = 1;
    std::string destination;
    // The level comes from the destination path: 49 times "/d" is still accepted and 50 is
    // refused. The source plays no part in it.
    for (int i = 0; i < c.levels; ++i) destination += "/d";
    EErrorCode status;
    engine.copyFolder(TString("/nowhere"), TString(destination.c_str()), TString(), TString(), -1, 1, status);
    engine.startThreads(status, &feedback, operationDelete);
    bool unfinished = false;
    engine.finishThreads(unfinished, status);
    EXPECT_EQ(unfinished, c.fails);
    if (c.fails) {
      const std::string expected = "We are too deep in the subfolders: " + std::to_string(c.levels) +
                                   " level (it may be infinite loop in the file system)";
      EXPECT_EQ(status.m_message.c_str(), expected);
      // The refusal comes before the processor is called, so nothing at that depth is touched.
      EXPECT_TRUE(walker.m_seen.empty());
    } else {
      EXPECT_TRUE(status.isSuccess());
      EXPECT_EQ(walker.m_seen.size(), 1u);
    }
  }
}

TEST_F(CBackupThreadsTest, DispatchAnswersFalseWhileEveryWorkerIsBusy) {
  m_engine.m_threadNumber = 1;
  m_walker.m_bblock = true;
  EErrorCode status;
  m_engine.copyFolder(TString((m_root + "/p").c_str()), TString("/p"), TString(), TString(), -1, 1, status);
  m_engine.startThreads(status, &m_feedback, operationBackup);
  // Ensures the sole worker is inside processFolder. Without this it might still be idle and take
  // the operation.
  m_walker.waitBlocked();
  const STransStep step;
  EXPECT_FALSE(m_engine.m_workers.dispatchOperation(phase_execute, nullptr, step));
  // No operation was accepted, so collecting has nothing to report and must replace this old
  // failure with success.
  status.setFailure("old");
  m_engine.m_workers.collectOperations(false, status);
  EXPECT_TRUE(status.isSuccess());
  // Has to come before finishThreads, which would otherwise wait for a worker that never returns.
  m_walker.release();
  bool unfinished = true;
  m_engine.finishThreads(unfinished, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_FALSE(unfinished);
}

TEST_F(CBackupThreadsTest, ResumingDropsFoldersWhoseSourceIsGoneAndRestoresTheRun) {
  SContinue& state = m_engine.m_continue;
  state.m_mode = operationBackup;
  state.m_statistic.m_process = 1234;
  state.m_option.m_partSize = 777;
  state.m_nextItem.setNextItem(TString((m_root + "/x").c_str()), TString("/x"), TString(), TString(), -1, 1);
  state.m_nextItem.setNextItem(TString((m_root + "/gone").c_str()), TString("/gone"), TString(), TString(), -1, 1);
  // Differs from the saved options on purpose: resuming takes the part size from the saved state
  // but must keep the password of the running engine.
  m_engine.m_option.m_storagePassword = "running";
  EErrorCode status;
  m_engine.continueFolder(false, status, &m_feedback);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  bool unfinished = true;
  m_engine.finishThreads(unfinished, status);
  EXPECT_TRUE(status.isSuccess());
  // /gone is missing from disk and is dropped without failing the run. /x/y was not in the saved
  // state and appears because the walk of /x queued it again, so the order is fixed even with
  // three workers.
  EXPECT_EQ(m_walker.m_seen, (std::vector<std::string>{m_root + "/x", m_root + "/x/y"}));
  EXPECT_EQ(m_engine.m_option.m_partSize, 777);
  EXPECT_TRUE(m_engine.m_option.m_storagePassword == "running");
  EXPECT_EQ(m_statistic.m_process, 1234);
}

TEST_F(CBackupThreadsTest, AnInterruptedRunIsSavedAndTheNextRunResumesFromItsFile) {
  testsupport::CRedirectedSystem system;
  // The name is part of the continue file's path, and the last check builds the path from the same
  // name.
  m_engine.m_name = "Daily";
  m_engine.m_threadNumber = 1;
  m_walker.m_failing = m_root + "/x";
  // The walker keeps its attempt counts across both runs, so /x fails in the first and succeeds in
  // the second.
  m_walker.m_failures = 1;
  bool unfinished = false;
  EErrorCode status;
  run(operationBackup, m_root, unfinished, status);
  ASSERT_TRUE(unfinished);
  CDeleteNodeGuard saveGuard(&m_engine.m_localFileSystem, nullptr);
  saveContinueFile(m_engine.continueScope(), TString("ticket"), operationBackup, saveGuard, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // Leaves just the visits of the resumed run for the check below.
  m_walker.m_seen.clear();
  bool resume = false, finished = false;
  {
    // This guard lives until the end of the block, so the file is looked for after the guard is
    // gone. The ticket and the operation match those used for saving.
    CDeleteNodeGuard guard(&m_engine.m_localFileSystem, &status);
    continueFromFile(m_engine.continueScope(), TString("ticket"), operationBackup, resume, finished, guard, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(resume);
    m_engine.continueFolder(finished, status, &m_feedback);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    m_engine.finishThreads(unfinished, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(unfinished);
  }
  // The failed folder and what was left are done now, and the file the run resumed from is gone.
  const std::vector<std::string>& seen = m_walker.m_seen;
  // /x/y can be queued only after /x succeeds, so finding it shows that the failed folder was done
  // again.
  EXPECT_NE(std::find(seen.begin(), seen.end(), m_root + "/x/y"), seen.end());
  std::string bytes;
  EXPECT_FALSE(testsupport::readFileBytes(
      platform::resolveFixedPath(continueFilePath(operationBackup, TString("Daily")).c_str()), bytes));
}

// Runs in a child process that cannot create threads, so it answers with a bool for the parent to
// check. One folder is queued, which means there is work that no worker will ever take.
bool startWithoutThreads() {
  CTreeWalker walker;
  CBackupThreads engine(nullptr, nullptr, &walker);
  engine.m_threadNumber = 3;
  EErrorCode status;
  engine.copyFolder(TString("/"), TString("/"), TString(), TString(), -1, 1, status);
  engine.startThreads(status, nullptr, operationBackup);
  if (!(status.m_message == "cannot start threads in CBackupThreads")) return false;
  bool unfinished = false;
  engine.finishThreads(unfinished, status);
  // A failed start must leave the engine as if finished, so that this call returns at once with
  // the message instead of waiting for workers that do not exist.
  return status.m_message == "cannot finish threads in CBackupThreads because they are already finished";
}

TEST(CBackupThreadsStart, WorkersThatCannotStartDoNotHangTheRun) {
  EXPECT_TRUE(testsupport::runInChildWithoutNewThreads(&startWithoutThreads));
}

}  // namespace
