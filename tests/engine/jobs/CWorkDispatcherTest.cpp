#include "engine/jobs/CWorkDispatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/jobs/CBackupList.h"
#include "engine/jobs/CUserAction.h"
#include "engine/jobs/jobruns.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/RecordingApplicationFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

// The thread starter of the tests: records which job was started with which body and starts a thread
// that does nothing, or none at all while m_refuse is set.
struct SStarted {
  std::string job;
  int32_t kind;
  TJobThreadEntry entry;
};
std::vector<SStarted> g_started;
bool g_refuse = false;

void* doNothing(void*) { return nullptr; }

SThreadHandle* recordingStarter(void* (*entry)(void*), void* argument) {
  auto* job = static_cast<CBackupOutward*>(argument);
  g_started.push_back({job->m_name.c_str(), job->m_runningOperation.load(), entry});
  return g_refuse ? nullptr : startThread(doNothing, nullptr);
}

TJobThreadEntry realEntry(int32_t kind) {
  switch (kind) {
    case schedule_deleteandbackup: return deleteAndBackupThreadProc;
    case schedule_backup: return backupThreadProc;
    case schedule_restore: return restoreThreadProc;
    case schedule_delete: return deleteThreadProc;
    case schedule_verify: return verifyThreadProc;
    case schedule_info: return infoThreadProc;
    default: return nullptr;
  }
}

struct SJob {
  const char* name;
  const char* storage;
  int32_t work;
  int32_t state = work_nothing;
  int32_t backupFailures = 0;
  int32_t verifyFailures = 0;
};

class CWorkDispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_started.clear();
    g_refuse = false;
    m_dispatcher.m_startThread = recordingStarter;
    m_list.m_pDispatcher = &m_dispatcher;
    m_list.m_pApplicationFeedback = &m_application;
  }
  void addJobs(const std::vector<SJob>& jobs) {
    for (const SJob& s : jobs) {
      CBackupOutward& job = m_list.m_jobs.addTail()->m_element;
      job.m_name = TString(s.name);
      job.m_storageUrl = TString(s.storage);
      job.m_scheduledWork = s.work;
      job.m_workState = s.state;
      job.m_schedule.m_backupFailures = s.backupFailures;
      job.m_schedule.m_verifyFailures = s.verifyFailures;
    }
  }
  void addStorage(const char* url) { m_list.m_storages.m_storages.addTail()->m_element.m_url = TString(url); }
  CBackupOutward& job(const char* name) {
    EErrorCode status;
    return *m_list.backupWithName(TString(name), status);
  }
  std::string started() {
    std::string text;
    for (const SStarted& s : g_started) {
      EXPECT_EQ(realEntry(s.kind), s.entry) << s.job;
      text += (text.empty() ? "" : " ") + s.job + ":" + scheduleWorkName(s.kind);
    }
    return text;
  }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CRecordingApplicationFeedback m_application;
  CWorkDispatcher m_dispatcher;
  CBackupList m_list;
};

struct SOrderCase {
  const char* what;
  std::vector<SJob> jobs;
  bool anyRunning;
  const char* started;  // "job:kind ..." in start order
  const char* failure;  // the status message; empty: success
};

TEST_F(CWorkDispatcherTest, StartsDueWorkInItsOrder) {
  const int32_t nothing = schedule_nothing, dab = schedule_deleteandbackup, backup = schedule_backup,
                restore = schedule_restore, del = schedule_delete, verify = schedule_verify, info = schedule_info;
  const int32_t busy = work_working, odd = 3;
  const std::vector<SOrderCase> cases = {
      {"fewest verify failures, first in list order",
       {{"A", "/s", verify, 0, 0, 3}, {"B", "/s", verify, 0, 0, 1}, {"C", "/s", verify, 0, 0, 1}}, false,
       "B:schedule_verify", ""},
      {"the user's delete-and-backup before a scheduled verification",
       {{"A", "/s", verify, 0, 0, 0}, {"B", "/s", dab, 0, -1, 0}}, false, "B:schedule_deleteandbackup", ""},
      {"the user's verification before both",
       {{"A", "/s", verify, 0, 0, 0}, {"B", "/s", dab, 0, -1, 0}, {"C", "/s", verify, 0, 0, -1}}, false,
       "C:schedule_verify", ""},
      {"a restore before everything, even with an unlisted storage",
       {{"A", "/s", verify, 0, 0, -1}, {"B", "/other", restore}}, false, "B:schedule_restore", ""},
      {"a backup whose storage differs only in case never starts",
       {{"A", "/S", backup}, {"B", "/s", backup}}, false, "B:schedule_backup", ""},
      {"unlisted scheduled work waits, a deletion does not",
       {{"A", "/x", verify}, {"B", "/x", dab}, {"C", "/x", del}}, false, "C:schedule_delete", ""},
      {"a deletion before a scheduled delete-and-backup",
       {{"A", "/s", dab}, {"B", "/s", del}}, false, "B:schedule_delete", ""},
      {"fewest backup failures", {{"A", "/s", dab, 0, 5}, {"B", "/s", dab, 0, 2}, {"C", "/s", backup}}, false,
       "B:schedule_deleteandbackup", ""},
      {"information for idle jobs in one call; a working job's request dropped; nothing else",
       {{"A", "/s", info}, {"B", "/x", info, busy}, {"C", "/x", info}, {"D", "/s", backup}}, false,
       "A:schedule_info C:schedule_info", ""},
      {"nothing while a job works", {{"A", "/s", nothing, busy}, {"B", "/s", restore}}, false,
       "", ""},
      {"nothing while the application runs another job", {{"A", "/s", backup}}, true, "", ""},
      {"information even while the application runs another job", {{"A", "/s", info}}, true, "A:schedule_info",
       ""},
      {"a restore of a job in an odd state", {{"A", "/s", restore, odd}}, false, "",
       "cannot restore: it is already running"},
      {"a deletion of a job in an odd state", {{"A", "/s", del, odd}}, false, "",
       "cannot delete: it is already running"},
      {"a backup of a job in an odd state", {{"A", "/s", backup, odd}}, false, "",
       "cannot create backup: it is already running"},
      {"a delete-and-backup of a job in an odd state", {{"A", "/s", dab, odd, -1}}, false, "",
       "cannot create backup: it is already running"},
      {"a verification of a job in an odd state", {{"A", "/s", verify, odd}}, false, "",
       "cannot verify: it is already running"},
  };
  for (const SOrderCase& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    m_list.m_jobs.removeAll();
    m_list.m_storages.m_storages.removeAll();
    addStorage("/s");
    addJobs(c.jobs);
    m_application.m_anyRunning = c.anyRunning;
    EErrorCode status;
    status.setFailure("stale");
    m_dispatcher.startScheduledWork(m_list, status);
    EXPECT_EQ(c.started, started());
    EXPECT_STREQ(c.failure, status.m_message.c_str());
    EXPECT_EQ(*c.failure ? EErrorCode::levelFailure : 0, status.m_level);
    for (const SStarted& s : g_started) {
      CBackupOutward& j = job(s.job.c_str());
      EXPECT_EQ(work_working, j.m_workState) << s.job;
      EXPECT_EQ(schedule_nothing, j.m_scheduledWork) << s.job;
      EXPECT_GE(j.m_schedule.m_backupFailures, 0) << s.job;
      EXPECT_GE(j.m_schedule.m_verifyFailures, 0) << s.job;
    }
    // Work that did not start stays marked, except a working job's information request.
    for (size_t i = 0; i < c.jobs.size(); ++i) {
      bool began = false;
      for (const SStarted& s : g_started) began = began || s.job == c.jobs[i].name;
      if (began) continue;
      const int32_t expected =
          c.jobs[i].work == info && c.jobs[i].state != work_nothing ? schedule_nothing : c.jobs[i].work;
      EXPECT_EQ(expected, job(c.jobs[i].name).m_scheduledWork) << c.jobs[i].name;
    }
  }
}

TEST_F(CWorkDispatcherTest, RestoreMarkedWhileAnotherJobWorksStartsOnTheNextCall) {
  addStorage("/s");
  addJobs({{"A", "/s", schedule_nothing, work_working}, {"B", "/s", schedule_restore}});
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_EQ("", started());
  EXPECT_EQ(schedule_restore, job("B").m_scheduledWork);
  job("A").m_workState = work_nothing;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ("B:schedule_restore", started());
}

TEST_F(CWorkDispatcherTest, StartPreparesTheJobAndItsEngine) {
  struct CAction : CUserAction {
    void run(const EErrorCode&) override {}
  } action;
  addStorage("/s");
  addJobs({{"A", "/s", schedule_backup}, {"R", "/s", schedule_restore}});
  CBackupOutward& a = job("A");
  a.m_runFeedback.m_stopRequest = true;
  a.m_option.m_copyOption.m_bfullScan = true;
  a.m_option.m_copyOption.m_bfullScanRequested = true;
  CBackupOutward& r = job("R");
  r.m_pPendingCompletion = &action;
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);  // the restore
  EXPECT_EQ(&action, r.m_pRunningCompletion);
  EXPECT_EQ(&m_list.m_storages, r.m_pStorages);
  r.m_workState = work_nothing;
  m_dispatcher.startScheduledWork(m_list, status);  // the backup
  ASSERT_EQ("R:schedule_restore A:schedule_backup", started());
  EXPECT_FALSE(a.m_runFeedback.m_stopRequest);
  EXPECT_EQ(schedule_backup, a.m_runningOperation);
  EXPECT_STREQ("A", a.m_engine.m_name.c_str());
  EXPECT_STREQ("/s", a.m_engine.m_storageUrl.c_str());
  // The engine's copy keeps the full-scan mark for this run; the job's own is cleared.
  EXPECT_TRUE(a.m_engine.m_option.m_copyOption.m_bfullScan);
  EXPECT_FALSE(a.m_option.m_copyOption.m_bfullScan);
  EXPECT_TRUE(a.m_option.m_copyOption.m_bfullScanRequested);
  EXPECT_EQ(nullptr, a.m_pRunningCompletion);
  // The next start of R joins its earlier thread first.
  r.m_workState = work_nothing;
  r.m_scheduledWork = schedule_restore;
  a.m_workState = work_nothing;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_NE(nullptr, r.m_pThread);
}

TEST_F(CWorkDispatcherTest, DeleteAndBackupClearsTheFullScanRequestsAfterTheCopy) {
  addStorage("/s");
  addJobs({{"A", "/s", schedule_deleteandbackup, work_nothing, -1}});
  CBackupOutward& a = job("A");
  a.m_option.m_copyOption.m_bfullScanRequested = true;
  a.m_option.m_deleteOption.m_bfullScanRequested = true;
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_EQ("A:schedule_deleteandbackup", started());
  EXPECT_EQ(0, a.m_schedule.m_backupFailures);
  EXPECT_TRUE(a.m_engine.m_option.m_copyOption.m_bfullScanRequested);
  EXPECT_TRUE(a.m_engine.m_option.m_deleteOption.m_bfullScanRequested);
  EXPECT_FALSE(a.m_option.m_copyOption.m_bfullScanRequested);
  EXPECT_FALSE(a.m_option.m_deleteOption.m_bfullScanRequested);
}

TEST_F(CWorkDispatcherTest, StartOperationsRefuseAWorkingJob) {
  addStorage("/s");
  addJobs({{"A", "/s", schedule_verify, work_working}});
  EErrorCode status;
  m_dispatcher.startVerify(m_list, job("A"), status);
  EXPECT_STREQ("cannot verify: it is already running", status.m_message.c_str());
  m_dispatcher.startDeleteAndBackup(m_list, job("A"), status);
  EXPECT_STREQ("cannot create backup: it is already running", status.m_message.c_str());
  EXPECT_EQ(schedule_verify, job("A").m_scheduledWork);
  EXPECT_EQ("", started());
}

TEST_F(CWorkDispatcherTest, ThreadThatDoesNotStartLeavesTheJobIdleWithItsWork) {
  addStorage("/s");
  addJobs({{"A", "/s", schedule_backup}});
  g_refuse = true;
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_EQ(EErrorCode::levelFailure, status.m_level);
  EXPECT_STREQ("cannot start operation thread for A", status.m_message.c_str());
  EXPECT_EQ(work_nothing, job("A").m_workState);
  EXPECT_EQ(schedule_backup, job("A").m_scheduledWork);
  EXPECT_EQ(nullptr, job("A").m_pThread);
  // The next call tries again.
  g_refuse = false;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(work_working, job("A").m_workState);
}

TEST_F(CWorkDispatcherTest, ClearScheduledWorkCancelsEverythingAndAsksEveryJobToStop) {
  addJobs({{"A", "/s", schedule_verify, work_nothing, -1, -1},
           {"B", "/s", schedule_restore, work_working, 4, 2},
           {"C", "/s", schedule_info}});
  EErrorCode status;
  status.setFailure("stale");
  m_list.clearScheduledWork(status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_TRUE(status.m_message.isEmpty());
  for (CBackupOutward& j : m_list.m_jobs) {
    EXPECT_EQ(schedule_nothing, j.m_scheduledWork);
    EXPECT_TRUE(j.m_runFeedback.m_stopRequest);
    EXPECT_GE(j.m_schedule.m_backupFailures, 0);
    EXPECT_GE(j.m_schedule.m_verifyFailures, 0);
  }
  EXPECT_EQ(4, job("B").m_schedule.m_backupFailures);
  EXPECT_EQ(std::vector<std::string>{"stopAll"}, m_application.calls());
}

TEST_F(CWorkDispatcherTest, StartRestoreOfAnEmptySelectionRestoresEverything) {
  struct CAction : CUserAction {
    void run(const EErrorCode&) override {}
  } action;
  addStorage("/s");
  addJobs({{"A", "/s", schedule_verify, work_nothing, 0, -1}, {"B", "/s", schedule_nothing}});
  CBackupOutward& b = job("B");
  b.m_restoreList.m_include.addPath(TString("/old/rule"));
  b.m_restoreList.m_exclude.addPath(TString("/"));
  EErrorCode status;
  m_list.startRestore(TString("B"), &action, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ("B:schedule_restore", started());
  EXPECT_EQ(schedule_nothing, job("A").m_scheduledWork);
  EXPECT_EQ(0, job("A").m_schedule.m_verifyFailures);
  EXPECT_EQ(&action, b.m_pRunningCompletion);
  EXPECT_STREQ("User", b.m_initiator.c_str());
  array<TString> includes, excludes;
  b.m_restoreList.m_include.paths(includes);
  b.m_restoreList.m_exclude.paths(excludes);
  ASSERT_EQ(1u, includes.count());
  EXPECT_STREQ("/", includes[0].c_str());
  EXPECT_EQ(0u, excludes.count());
  EXPECT_EQ(-1, b.m_restoreList.m_include.m_root.m_value);
  EXPECT_FALSE(b.m_restoreList.m_include.m_devicesReady);
}

TEST_F(CWorkDispatcherTest, StartRestoreKeepsAChosenSelection) {
  addStorage("/s");
  addJobs({{"B", "/s", schedule_nothing}});
  CBackupOutward& b = job("B");
  b.m_restoreSelection.m_include.addPath(TString("/home/a"));
  b.m_restoreSelection.m_exclude.addPath(TString("/home/a/tmp"));
  EErrorCode status;
  m_list.startRestore(TString("B"), nullptr, status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(b.m_restoreList.isEqual(b.m_restoreSelection));
  m_list.startRestore(TString("b"), nullptr, status);
  EXPECT_STREQ("Can find backup with name b", status.m_message.c_str());
}

// Items ticked off in a version whose other items all stay ticked: the whole backup is restored but
// for them; with everything ticked off nothing is included.
TEST_F(CWorkDispatcherTest, StartRestoreOfEverythingKeepsTheItemsTickedOff) {
  addStorage("/s");
  addJobs({{"B", "/s", schedule_nothing}});
  CBackupOutward& b = job("B");
  b.m_restoreSelection.m_exclude.addPath(TString("/home/a/notes"));
  EErrorCode status;
  m_list.startRestore(TString("B"), nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  array<TString> includes, excludes;
  b.m_restoreList.m_include.paths(includes);
  b.m_restoreList.m_exclude.paths(excludes);
  ASSERT_EQ(1u, includes.count());
  EXPECT_STREQ("/", includes[0].c_str());
  ASSERT_EQ(1u, excludes.count());
  EXPECT_STREQ("/home/a/notes/", excludes[0].c_str());
  b.m_restoreSelection.m_exclude.clear();
  b.m_restoreSelection.m_exclude.addPath(TString("/"));
  m_list.startRestore(TString("B"), nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  array<TString> includedNow, excludedNow;
  b.m_restoreList.m_include.paths(includedNow);
  b.m_restoreList.m_exclude.paths(excludedNow);
  EXPECT_EQ(0u, includedNow.count());
  EXPECT_EQ(0u, excludedNow.count());
}

// The real dispatcher with the real engine's operations, serving a one-job list read from its file in
// the home.
class CWorkDispatcherOnTheEngine : public testsupport::EngineJobFixture {};

TEST_F(CWorkDispatcherOnTheEngine, StartsARealBackupOfTheListInTheHome) {
  m_list.m_fileSystem = CLocalFileSystem::instance();
  m_list.m_location = TString("~/Library/Application Support/tessaly/jobs.settings");
  EErrorCode status;
  m_list.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  m_list.m_jobs.removeAll();
  m_list.m_storages.m_storages.removeAll();
  m_list.loadOrStart(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(1u, m_list.m_jobs.count());
  ASSERT_STREQ("Documents", job().m_name.c_str());
  job().m_pApplicationFeedback = &m_application;

  runToItsEnd(schedule_backup);
  EXPECT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  EXPECT_EQ((std::vector<int64_t>{0}), storedGenerations());
  const std::vector<std::string> lines = frameLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(0u, lines.back().find("=== Backup finished === on ")) << lines.back();
  // The job's run log file in the home says so too.
  std::string logPath;
  {
    CTyLockGuard guard(job().m_runFeedback.m_lock);
    logPath = job().m_runFeedback.m_log.m_path.c_str();
  }
  EXPECT_EQ(0u, logPath.find(m_redirect.home() + "/Library/Logs/Quorvel/")) << logPath;
  std::string log;
  ASSERT_TRUE(testsupport::readFileBytes(logPath, log));
  EXPECT_NE(std::string::npos, log.find(lines.back())) << log;
  EXPECT_EQ(work_nothing, job().m_workState);
  // The ended run's thread is joined by the next start; nothing else is due.
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(work_nothing, job().m_workState);
}

}  // namespace
