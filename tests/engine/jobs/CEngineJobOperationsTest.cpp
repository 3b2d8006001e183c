// The job runs on the real engine: backups, restores and verifications of a small tree on a local
// storage folder, each started by the dispatcher on the job's own operation thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/jobs/CUserAction.h"
#include "engine/jobs/jobruns.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/timeutil.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/TreeSnapshot.h"

namespace {

using Lines = std::vector<std::string>;

// Records each announcement of the run with the job's phase at that moment, and each hand-over of
// the storage's facts.
class CRunRecorder : public COperationFeedback {
 public:
  explicit CRunRecorder(CBackupOutward& job) : m_job(job) {}
  void updateInterface(const TString& reason) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen.push_back(std::string(reason.c_str()) + " | phase " + std::to_string(m_job.m_phase.load()));
  }
  void backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>&, const TString&, int64_t,
                          int64_t) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_seen.push_back(std::string("backupInfoProvided ") + (valid ? "available " : "unavailable ") +
                     std::to_string(times.count()));
  }
  Lines seen() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_seen;
  }
  Lines announcements() {
    Lines lines;
    for (const std::string& line : seen()) {
      if (line.compare(0, 17, "Update interface:") == 0) lines.push_back(line);
    }
    return lines;
  }

 private:
  CBackupOutward& m_job;
  std::mutex m_lock;
  Lines m_seen;
};

class CRecordingAction : public CUserAction {
 public:
  void run(const EErrorCode& status) override {
    m_levels.push_back(status.m_level);
    m_messages.emplace_back(status.m_message.c_str());
  }
  std::vector<int> m_levels;
  std::vector<std::string> m_messages;
};

// The date texts of the lines ("14 November 2023 22:13:20 GMT": four words and " GMT") as "<date>".
Lines withoutDates(Lines lines) {
  for (std::string& line : lines) {
    for (size_t at; (at = line.find(" GMT")) != std::string::npos;) {
      size_t start = at;
      for (int spaces = 0; start > 0; --start) {
        if (line[start - 1] == ' ' && ++spaces == 4) break;
      }
      line.replace(start, at + 4 - start, "<date>");
    }
  }
  return lines;
}

int64_t now() {
  EErrorCode ignored;
  return getTickFromEpoch(ignored);
}

class CEngineJobOperationsTest : public testsupport::EngineJobFixture {
 protected:
  void backUp() {
    runToItsEnd(schedule_backup);
    ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str() << "\n"
                                                << job().m_runFeedback.m_logText.c_str();
  }
  // A fresh run log and application record for the next run.
  void forgetTheLog() {
    CTyLockGuard guard(job().m_runFeedback.m_lock);
    job().m_runFeedback.m_logText = TString();
    m_application.clear();
  }
  // The tree of a folder, or of the source's place inside it when the restore rebuilt the full path.
  testsupport::TTreeSnapshot tree(const std::string& root) {
    CUnixFileSystem unix;
    testsupport::TTreeSnapshot snapshot;
    std::string error;
    EXPECT_TRUE(testsupport::snapshotTree(&unix, root, snapshot, error)) << error;
    return snapshot;
  }
  std::string keychainName() const { return descriptionPath(); }
  void restoreItemGoneFromTheDisk(const char* password);
};

TEST_F(CEngineJobOperationsTest, BackupRunWritesItsFrameAndBooksTheSuccess) {
  CRunRecorder phases(job());
  job().m_runFeedback.setInnerFeedback(&phases);
  const int64_t before = now();
  backUp();
  const int64_t after = now();
  job().m_runFeedback.setInnerFeedback(nullptr);

  const std::string s = m_storage.path();
  EXPECT_EQ((Lines{"=== Estimate started by User for storage " + s + " === on <date>",
                   "=== Estimate finished === on <date>",
                   "=== Backup started by User for storage " + s + " === on <date>",
                   "=== Backup finished === on <date>, next scheduled time is " +
                       std::string(job().m_schedule.nextScheduledTimeText().c_str())}),
            withoutDates(frameLines()));
  EXPECT_EQ((Lines{"Update interface: Documents backup estimate started | phase 1",
                   "Update interface: Documents backup started | phase 2",
                   "Update interface: Documents backup finished | phase 0"}),
            phases.announcements());
  EXPECT_EQ((Lines{"setRunningBackup Documents", "setRunningBackup null", "runNext"}), m_application.calls());
  EXPECT_GE(job().m_schedule.m_previousBackupTime, before);
  EXPECT_LE(job().m_schedule.m_previousBackupTime, after);
  EXPECT_GE(job().m_schedule.m_firstRunTime, before);
  EXPECT_LE(job().m_schedule.m_firstRunTime, after);
  EXPECT_EQ(0, job().m_schedule.m_backupFailures);
  ASSERT_EQ(1u, job().m_schedule.m_events.count());
  EXPECT_TRUE(job().m_schedule.m_events.head()->m_element.m_error.isEmpty());
  EXPECT_FALSE(job().m_schedule.m_events.head()->m_element.m_verification);
  EXPECT_EQ(work_nothing, job().m_workState);
  EXPECT_EQ((std::vector<int64_t>{0}), storedGenerations());

  // The next run is generation 1 and keeps the first run time.
  const int64_t first = job().m_schedule.m_firstRunTime;
  ASSERT_TRUE(testsupport::writeFileBytes(m_source.sub("a.txt"), "alpha, changed"));
  backUp();
  EXPECT_EQ((std::vector<int64_t>{1, 0}), storedGenerations());
  EXPECT_EQ(first, job().m_schedule.m_firstRunTime);
  EXPECT_EQ(2u, job().m_schedule.m_events.count());
}

TEST_F(CEngineJobOperationsTest, UnreachableStorageEndsTheBackupWithoutAFinishedLine) {
  CUnixFileSystem inner;
  job().m_engine.m_storageMaker = [&inner](const TString&) -> CBaseFileSystem* {
    auto* fault = new testsupport::CFaultFileSystem(&inner);
    fault->failNext(testsupport::CFaultFileSystem::op_statNode,
                    testsupport::CFaultFileSystem::networkFailure("host is unreachable"), 1000);
    return fault;
  };
  runToItsEnd(schedule_backup);
  job().m_engine.m_storageMaker = nullptr;
  job().m_engine.resetStorageFileSystem(true);  // the wrapper refers to `inner`

  const std::string s = m_storage.path();
  EXPECT_EQ((Lines{"=== Estimate started by User for storage " + s + " === on <date>",
                   "=== Backup storage " + s + " is not available ==="}),
            withoutDates(frameLines()));
  EXPECT_TRUE(job().m_lastStatus.m_bNetwork);
  // Not a failure the user must read in the log: no addLog.
  EXPECT_EQ((Lines{"setRunningBackup Documents", "setRunningBackup null", "runNext"}), m_application.calls());
  EXPECT_EQ(1, job().m_schedule.m_backupFailures);
  EXPECT_EQ(0, job().m_schedule.m_previousBackupTime);
  struct stat info;
  EXPECT_NE(0, lstat(descriptionPath().c_str(), &info)) << "nothing was stored";
}

TEST_F(CEngineJobOperationsTest, RestoreIntoAnEmptyFolderRestoresTheItemsAndTellsTheAction) {
  backUp();
  forgetTheLog();
  const std::string target = m_scratch.sub("target");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  EErrorCode status;
  checkRestoreTarget(job(), TString(target.c_str()), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  CRecordingAction action;
  restoreToItsEnd(0, target, &action);
  EXPECT_EQ(std::vector<int>{0}, action.m_levels) << job().m_runFeedback.m_logText.c_str();
  EXPECT_EQ((Lines{"=== Restore estimate started === on <date>", "=== Restore estimate finished === on <date>",
                   "=== Restore started === on <date>", "=== Restore finished === on <date>"}),
            withoutDates(frameLines()));
  // The user's restore first cancels all other marked work.
  EXPECT_EQ((Lines{"stopAll", "setRunningBackup Documents", "setRunningBackup null", "runNext"}),
            m_application.calls());
  // Everything was chosen: the tree comes back under its full path.
  EXPECT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())));
  // A restore books nothing in the schedule.
  EXPECT_EQ(1u, job().m_schedule.m_events.count());

  // The target now holds the items: a second restore there is refused by the check.
  checkRestoreTarget(job(), TString(target.c_str()), status);
  EXPECT_EQ("cannot restore to " + target + ", because the folder is not empty", status.m_message.c_str());
}

// A run's counts say what it did, once: a restore of everything counts each item and byte it wrote
// once, as many as the backup that stored them (a restore counted every item and byte twice).
TEST_F(CEngineJobOperationsTest, ARestoreCountsEachItemAndByteOnce) {
  backUp();
  const CStatistic stored = job().m_statistic;
  // The tree's 4 items (a.txt, docs, b.txt, c.txt) and 70,010 bytes are among what the backup counts.
  ASSERT_GE(stored.m_fileCount + stored.m_folderCount, 4);
  ASSERT_GE(stored.m_size, 70010);
  const std::string target = m_scratch.sub("target");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  CRecordingAction action;
  restoreToItsEnd(0, target, &action);
  ASSERT_EQ(std::vector<int>{0}, action.m_levels) << job().m_runFeedback.m_logText.c_str();
  ASSERT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())));
  const CStatistic& restored = job().m_statistic;
  EXPECT_EQ(stored.m_fileCount, restored.m_fileCount) << "files";
  EXPECT_EQ(stored.m_folderCount, restored.m_folderCount) << "folders";
  EXPECT_EQ(stored.m_size, restored.m_size) << "bytes";
}

// A verification counts what the backup stored and the restore writes, once each: in a small folder
// kept whole in a zip pack, its links (stored as their node only) and its empty file too; counting
// them, it reads the pack as before and finds nothing wrong.
TEST_F(CEngineJobOperationsTest, AVerifyOfPackedLinksCountsWhatTheBackupAndTheRestoreCount) {
  job().m_jobFlags |= 1;  // small files and folders in zip packs
  const std::string packed = m_source.sub("packed");
  ASSERT_EQ(0, mkdir(packed.c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(packed + "/f", "bytes"));
  ASSERT_TRUE(testsupport::writeFileBytes(packed + "/empty", ""));
  ASSERT_EQ(0, symlink("f", (packed + "/to-f").c_str()));
  ASSERT_EQ(0, symlink("../nowhere", (packed + "/dangling").c_str()));
  backUp();
  const std::string log = job().m_runFeedback.m_logText.c_str();
  ASSERT_NE(std::string::npos, log.find("/packed/dangling\n")) << log;
  const CStatistic stored = job().m_statistic;
  forgetTheLog();
  runToItsEnd(schedule_verify);
  ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  list<SBackupEvent> events;
  job().m_schedule.copyEvents(events, true);
  EXPECT_EQ(0u, events.count()) << job().m_runFeedback.m_logText.c_str();
  const CStatistic verified = job().m_statistic;
  EXPECT_EQ(stored.m_fileCount, verified.m_fileCount) << "files";
  EXPECT_EQ(stored.m_folderCount, verified.m_folderCount) << "folders";
  const std::string target = m_scratch.sub("target");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  CRecordingAction action;
  restoreToItsEnd(0, target, &action);
  ASSERT_EQ(std::vector<int>{0}, action.m_levels) << job().m_runFeedback.m_logText.c_str();
  ASSERT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())));
  EXPECT_EQ(stored.m_fileCount, job().m_statistic.m_fileCount) << "files restored";
  EXPECT_EQ(stored.m_folderCount, job().m_statistic.m_folderCount) << "folders restored";
}

// Backs up with the password (empty: none), then restores the one item chosen, which is gone from the
// disk: there its folder's name is now a link that points to itself, so nothing below it can even be
// looked up. The rule must be resolved in the generation's view of the tree.
void CEngineJobOperationsTest::restoreItemGoneFromTheDisk(const char* password) {
  if (*password) m_application.m_keychain[keychainName()] = password;
  backUp();
  const std::string docs = m_source.sub("docs");
  ASSERT_EQ(0, unlink((docs + "/b.txt").c_str()));
  ASSERT_EQ(0, unlink((docs + "/c.txt").c_str()));
  ASSERT_EQ(0, rmdir(docs.c_str()));
  ASSERT_EQ(0, symlink("docs", docs.c_str()));

  job().m_restoreSelection.m_include.addPath(TString((docs + "/b.txt").c_str()));
  const std::string target = m_scratch.sub("target");
  CRecordingAction action;
  restoreToItsEnd(0, target, &action);
  ASSERT_EQ(std::vector<int>{0}, action.m_levels) << action.m_messages[0] << "\n"
                                                  << job().m_runFeedback.m_logText.c_str();
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(target + "/b.txt", bytes));
  EXPECT_EQ("bravo", bytes);
  EXPECT_EQ(1u, tree(target).size()) << "only the chosen item";
  // Every item of the generation's view shows device 1.
  const SMatchFolder* folder = job().m_engine.m_restoreList.m_include.folderWithPath(TString(docs.c_str()));
  ASSERT_NE(nullptr, folder);
  const auto* rule = folder->m_items.lookup("b.txt");
  ASSERT_NE(nullptr, rule);
  EXPECT_EQ(1, rule->m_value);
}

TEST_F(CEngineJobOperationsTest, RestoreSelectionIsResolvedInTheBackupNotOnTheDisk) {
  restoreItemGoneFromTheDisk("");
}

TEST_F(CEngineJobOperationsTest, RestoreSelectionIsResolvedInAnEncryptedBackup) {
  restoreItemGoneFromTheDisk("secret");
}

TEST_F(CEngineJobOperationsTest, EncryptedStorageRestoresOnlyWithItsPassword) {
  m_application.m_keychain[keychainName()] = "right";
  backUp();
  std::string stored;
  ASSERT_TRUE(testsupport::readFileBytes(descriptionPath(), stored));

  struct SCase {
    const char* target;
    const char* password;
    bool withoutDescription;
    const char* failure;  // empty: the restore succeeds
  } cases[] = {
      {"wrong-password", "wrong", false, "password is not valid for this backup storage"},
      {"no-description", "right", true, "cannot load backup.destination "},
      {"right-password", "right", false, ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.target);
    forgetTheLog();
    m_application.m_keychain[keychainName()] = c.password;
    if (c.withoutDescription) {
      ASSERT_EQ(0, unlink(descriptionPath().c_str()));
    }
    const std::string target = m_scratch.sub(c.target);
    CRecordingAction action;
    restoreToItsEnd(0, target, &action);
    if (c.withoutDescription) {
      ASSERT_TRUE(testsupport::writeFileBytes(descriptionPath(), stored));
    }
    ASSERT_EQ(1u, action.m_messages.size());
    EXPECT_EQ(0u, action.m_messages[0].find(c.failure)) << action.m_messages[0];
    EXPECT_EQ(work_nothing, job().m_workState);
    if (*c.failure) {
      // The storage could not be prepared: no line, but the action and the application hear of it.
      EXPECT_TRUE(job().m_runFeedback.m_logText.isEmpty()) << job().m_runFeedback.m_logText.c_str();
      EXPECT_EQ(0u, std::string(job().m_lastStatus.m_message.c_str()).find(c.failure));
      EXPECT_EQ((Lines{"stopAll", "setRunningBackup null", "runNext"}), m_application.calls());
      struct stat info;
      EXPECT_NE(0, lstat(target.c_str(), &info)) << "nothing restored";
    } else {
      EXPECT_EQ(0, action.m_levels[0]);
      EXPECT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())));
    }
  }
}

TEST_F(CEngineJobOperationsTest, VerifyRunBooksItsResultAndHandsOverTheGenerations) {
  // A file beside the source's folder is kept in the record by name only, and is no damage.
  const std::string sibling = m_source.path() + "-beside.txt";
  ASSERT_TRUE(testsupport::writeFileBytes(sibling, "not selected"));
  backUp();
  forgetTheLog();
  job().m_option.m_verifyOption.m_brepair = true;
  const int64_t before = now();
  runToItsEnd(schedule_verify);
  ASSERT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  EXPECT_EQ((Lines{"=== Verify started === on <date>", "=== Verify finished === on <date>"}), withoutDates(frameLines()));
  EXPECT_NE(std::string::npos, std::string(job().m_runFeedback.m_logText.c_str()).find("verify backup\n"));
  EXPECT_EQ(std::string::npos, std::string(job().m_runFeedback.m_logText.c_str()).find("invalid stored name"));
  unlink(sibling.c_str());
  EXPECT_GE(job().m_schedule.m_previousVerifyTime, before);
  EXPECT_EQ(0, job().m_schedule.m_previousAttemptVerifyTime);
  EXPECT_EQ(0, job().m_schedule.m_verifyFailures);
  ASSERT_EQ(2u, job().m_schedule.m_events.count());
  EXPECT_TRUE(job().m_schedule.m_events.head()->m_element.m_verification);
  EXPECT_TRUE(job().m_schedule.m_events.head()->m_element.m_error.isEmpty());
  EXPECT_FALSE(job().m_option.m_verifyOption.m_brepair);
  EXPECT_GT(job().m_statistic.m_folderCount, 0) << "the walk went through the stored folders";
  bool available = false;
  array<int64_t> times, generations;
  int64_t size = 0, last = 0;
  job().m_runFeedback.copyGenerations(available, times, generations, size, last);
  EXPECT_TRUE(available);
  EXPECT_EQ((std::vector<int64_t>{0}), std::vector<int64_t>(generations.begin(), generations.end()));
  EXPECT_EQ((Lines{"setRunningBackup Documents", "setRunningBackup null", "runNext"}), m_application.calls());
}

TEST_F(CEngineJobOperationsTest, VerifyOfAStorageWithoutGenerationsSucceedsWithoutWalking) {
  backUp();
  {
    // The description as a storage that no backup has completed on yet shows it.
    CUnixFileSystem unix;
    CBackupDestination description(&unix, &g_calculate, nullptr, TString(descriptionPath().c_str()));
    EErrorCode status;
    description.load(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    description.m_generationList.removeAll();
    description.m_generationTimes.removeAll();
    description.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  forgetTheLog();
  CRunRecorder recorder(job());
  job().m_runFeedback.setInnerFeedback(&recorder);
  runToItsEnd(schedule_verify);
  job().m_runFeedback.setInnerFeedback(nullptr);
  EXPECT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  EXPECT_EQ((Lines{"=== Verify started === on <date>", "=== Verify finished === on <date>"}), withoutDates(frameLines()));
  // No backup information is handed over, and no walk reports progress.
  EXPECT_EQ((Lines{"Update interface: Documents verify started | phase 7",
                   "Update interface: Documents verify finished | phase 0"}),
            recorder.seen());
  EXPECT_EQ(0, job().m_statistic.m_folderCount);
  EXPECT_EQ(0, job().m_schedule.m_verifyFailures);
}

// Six small files and a large one, all stored in one zip pack, then one packed file changed: the last
// backup's generation must verify clean and restore exactly the source. A file that becomes empty adds
// no bytes to a pack, yet it is a change like any other (the 10-byte rewrite is the control).
struct SPackedChange {
  enum EKind { truncate, rename, rewrite };
  EKind kind;
  const char* name;
  const char* newName;  // rename only
};
struct SPackedChangeCase {
  const char* title;
  std::vector<std::vector<SPackedChange>> runs;  // the changes made before each backup after the first
};

void PrintTo(const SPackedChangeCase& c, std::ostream* out) { *out << c.title; }

class CPackedChangeTest : public CEngineJobOperationsTest, public ::testing::WithParamInterface<SPackedChangeCase> {
 protected:
  std::string packed(const char* name) const { return m_source.sub(std::string("packed/") + name); }
  void change(const SPackedChange& c) {
    switch (c.kind) {
      case SPackedChange::truncate:
        ASSERT_EQ(0, truncate(packed(c.name).c_str(), 0));
        break;
      case SPackedChange::rename:
        ASSERT_EQ(0, ::rename(packed(c.name).c_str(), packed(c.newName).c_str()));
        break;
      case SPackedChange::rewrite:
        ASSERT_TRUE(testsupport::writeFileBytes(packed(c.name), "0123456789"));
        break;
    }
  }
  // The storage's problems that the runs recorded (verification faults, items not restored).
  std::vector<std::string> problems() {
    list<SBackupEvent> events;
    job().m_schedule.copyEvents(events, true);
    std::vector<std::string> texts;
    for (const SBackupEvent& event : events) texts.emplace_back(event.m_error.c_str());
    return texts;
  }
};

TEST_P(CPackedChangeTest, NewestGenerationRestoresTheSourceExactly) {
  job().m_jobFlags |= 1;  // small files and folders in zip packs
  ASSERT_EQ(0, mkdir(m_source.sub("packed").c_str(), 0755));
  for (int i = 1; i <= 6; ++i)
    ASSERT_TRUE(testsupport::writeFileBytes(packed(("f" + std::to_string(i)).c_str()), std::string(5000, char('a' + i))));
  ASSERT_TRUE(testsupport::writeFileBytes(packed("big"), std::string(3000000, 'z')));
  backUp();
  const std::string first = job().m_runFeedback.m_logText.c_str();
  ASSERT_NE(std::string::npos, first.find("\tUpload zip ")) << first;
  ASSERT_NE(std::string::npos, first.find("/packed/f3\n")) << first;
  for (const std::vector<SPackedChange>& run : GetParam().runs) {
    for (const SPackedChange& c : run) ASSERT_NO_FATAL_FAILURE(change(c));
    backUp();
  }
  forgetTheLog();
  runToItsEnd(schedule_verify);
  EXPECT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  EXPECT_EQ(std::vector<std::string>{}, problems()) << job().m_runFeedback.m_logText.c_str();

  const std::string target = m_scratch.sub("target");
  ASSERT_EQ(0, mkdir(target.c_str(), 0755));
  CRecordingAction action;
  restoreToItsEnd(storedGenerations().front(), target, &action);
  EXPECT_EQ(std::vector<int>{0}, action.m_levels) << job().m_runFeedback.m_logText.c_str();
  EXPECT_EQ(std::vector<std::string>{}, problems());
  EXPECT_EQ("", testsupport::snapshotDifference(tree(m_source.path()), tree(target + m_source.path())));
}

INSTANTIATE_TEST_SUITE_P(
    PackedFile, CPackedChangeTest,
    ::testing::Values(
        SPackedChangeCase{"TruncatedToZero", {{{SPackedChange::truncate, "f3", nullptr}}}},
        SPackedChangeCase{"RenamedThenTruncatedInTheNextRun",
                          {{{SPackedChange::rename, "f3", "g3"}}, {{SPackedChange::truncate, "g3", nullptr}}}},
        SPackedChangeCase{"RenamedAndTruncatedInOneRun",
                          {{{SPackedChange::rename, "f3", "g3"}, {SPackedChange::truncate, "g3", nullptr}}}},
        SPackedChangeCase{"RewrittenToTenBytes", {{{SPackedChange::rewrite, "f3", nullptr}}}}),
    [](const ::testing::TestParamInfo<SPackedChangeCase>& info) { return std::string(info.param.title); });

}  // namespace

namespace {

// A storage entry whose location does not parse: every engine operation on it fails with the parser's
// reason (never the login), instead of reading "nothing there" from a storage it never looked at.
TEST_F(CEngineJobOperationsTest, EveryOperationOnALocationThatDoesNotParseFailsWithTheReason) {
  using TOperation = void (*)(CBackupOutward&, EErrorCode&);
  struct SOperation {
    const char* name;
    TOperation run;
  } operations[] = {
      {"readBackupInfo",
       [](CBackupOutward& job, EErrorCode& s) {
         SBackupInformation information;
         engineJobOperations()->readBackupInfo(job, information, s);
       }},
      {"verifyBackup", [](CBackupOutward& job, EErrorCode& s) { engineJobOperations()->verifyBackup(job, s); }},
      {"initRestoreMatchList",
       [](CBackupOutward& job, EErrorCode& s) { engineJobOperations()->initRestoreMatchList(job.m_engine, 0, s); }},
      {"deleteBackup", [](CBackupOutward& job, EErrorCode& s) { engineJobOperations()->deleteBackup(job.m_engine, s); }},
  };
  CBackupStorage& entry = m_list.m_storages.m_storages.head()->m_element;
  for (const std::string& url : {std::string("ftp://anna:secret@host:0/b"), m_storage.path() + "/../" +
                                                                               m_storage.path()}) {
    SCOPED_TRACE(url);
    EErrorCode parsed;
    CStorageLocation::parse(TString(url.c_str()), parsed);
    ASSERT_TRUE(parsed.isFailure());
    entry.m_url = TString(url.c_str());
    job().m_storageUrl = entry.m_url;
    for (const SOperation& operation : operations) {
      SCOPED_TRACE(operation.name);
      fillStorageOption(entry, job().m_engine.m_option);
      EErrorCode status;
      operation.run(job(), status);
      EXPECT_TRUE(status.isFailure());
      const std::string message = status.m_message.c_str();
      EXPECT_NE(message.find(parsed.m_message.c_str()), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
      job().m_engine.resetStorageFileSystem(true);
    }
  }
}

}  // namespace
