#include "engine/jobs/CBackupListScheduler.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/jobs/CBackupList.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingUiPort.h"

namespace {

constexpr int64_t kNow = 1700000000;

class CStubDispatcher : public IWorkDispatcher {
 public:
  void startScheduledWork(CBackupList& list, EErrorCode& status) override {
    ++m_calls;
    m_marked.clear();
    for (CBackupOutward& job : list.m_jobs) m_marked.push_back(job.m_scheduledWork);
    if (m_refuse) status.setFailure("cannot create backup: it is already running");
    else status.clear();
  }
  int m_calls = 0;
  bool m_refuse = false;
  std::vector<int32_t> m_marked;  // the scheduled work of each job as the dispatcher found it
};

struct SJobState {
  int64_t previousBackup = 0;
  int64_t attemptBackup = 0;
  int64_t previousVerify = 0;
  int64_t attemptVerify = 0;
  int64_t schedulePeriod = 1800;
  int64_t verifyPeriod = 604800;
  int32_t scheduledWork = schedule_nothing;
  int32_t workState = work_nothing;
  int32_t runningOperation = schedule_nothing;
};

class CBackupListSchedulerPass : public ::testing::Test {
 protected:
  void SetUp() override {
    m_list.m_pUiPort = &m_port;
    m_list.m_pDispatcher = &m_dispatcher;
  }
  CBackupOutward& addJob(const SJobState& s) {
    CBackupOutward& job = m_list.m_jobs.addTail()->m_element;
    job.m_name = TString("job");
    job.m_initiator = TString("User");
    job.m_schedule.m_previousBackupTime = s.previousBackup;
    job.m_schedule.m_previousAttemptBackupTime = s.attemptBackup;
    job.m_schedule.m_previousVerifyTime = s.previousVerify;
    job.m_schedule.m_previousAttemptVerifyTime = s.attemptVerify;
    job.m_schedule.m_schedulePeriod = s.schedulePeriod;
    job.m_schedule.m_verifyPeriod = s.verifyPeriod;
    job.m_scheduledWork = s.scheduledWork;
    job.m_workState = s.workState;
    job.m_runningOperation = s.runningOperation;
    return job;
  }

  CBackupList m_list;
  testsupport::CRecordingUiPort m_port;
  CStubDispatcher m_dispatcher;
};

TEST_F(CBackupListSchedulerPass, MarksDueWorkByTheRules) {
  struct Case {
    const char* what;
    SJobState state;
    int32_t expected;
  };
  const Case cases[] = {
      {"manual job is never marked", {.schedulePeriod = -1, .verifyPeriod = -1}, schedule_nothing},
      {"never backed up: due at once", {}, schedule_deleteandbackup},
      {"failed attempt 599 s back waits", {.attemptBackup = kNow - 599}, schedule_nothing},
      {"failed attempt 600 s back is tried again", {.attemptBackup = kNow - 600}, schedule_deleteandbackup},
      {"no verification before the first backup", {.schedulePeriod = -1, .verifyPeriod = 0}, schedule_nothing},
      {"backup not yet due", {.previousBackup = kNow - 1799, .previousVerify = kNow - 10}, schedule_nothing},
      {"backup due after its period", {.previousBackup = kNow - 1800, .previousVerify = kNow - 10},
       schedule_deleteandbackup},
      {"never verified: verification wins over a due backup", {.previousBackup = kNow - 7200},
       schedule_verify},
      {"verification due after its period", {.previousBackup = kNow, .previousVerify = kNow - 604800},
       schedule_verify},
      {"failed verification 3599 s back waits",
       {.previousBackup = kNow, .attemptVerify = kNow - 3599}, schedule_nothing},
      {"failed verification 3600 s back is tried again",
       {.previousBackup = kNow, .attemptVerify = kNow - 3600}, schedule_verify},
      {"period 0 is due at every pass", {.previousBackup = kNow, .previousVerify = kNow, .schedulePeriod = 0},
       schedule_deleteandbackup},
      {"a job running an information request can be marked",
       {.workState = work_working, .runningOperation = schedule_info}, schedule_deleteandbackup},
      {"a job running a backup is not marked",
       {.workState = work_working, .runningOperation = schedule_deleteandbackup}, schedule_nothing},
      {"a restarting job is not marked", {.workState = work_restart}, schedule_nothing},
      {"a pending restore stays", {.scheduledWork = schedule_restore}, schedule_restore},
      {"a backup the user started stays", {.scheduledWork = schedule_backup}, schedule_backup},
      {"a time near the end of the range is never reached",
       {.previousBackup = INT64_MAX - 5, .previousVerify = kNow, .schedulePeriod = 100}, schedule_nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::CFakeClock clock(kNow);
    m_list.m_jobs.removeAll();
    CBackupOutward& job = addJob(c.state);
    m_list.m_scheduler.runPass();
    EXPECT_EQ(c.expected, job.m_scheduledWork);
    const bool marked = c.expected != c.state.scheduledWork;
    EXPECT_STREQ(marked ? "Scheduler" : "User", job.m_initiator.c_str());
    EXPECT_FALSE(job.m_schedule.m_lockHeld);
  }
  EXPECT_TRUE(m_port.calls().empty());
}

TEST_F(CBackupListSchedulerPass, HandsEveryJobToTheDispatcherOnce) {
  testsupport::CFakeClock clock(kNow);
  addJob({});
  addJob({.schedulePeriod = -1, .verifyPeriod = -1});
  addJob({.previousBackup = kNow - 7200});
  m_list.m_scheduler.runPass();
  EXPECT_EQ(1, m_dispatcher.m_calls);
  EXPECT_EQ((std::vector<int32_t>{schedule_deleteandbackup, schedule_nothing, schedule_verify}),
            m_dispatcher.m_marked);

  // A job the dispatcher cannot start now is started by a later pass; the application goes on.
  m_dispatcher.m_refuse = true;
  m_list.m_scheduler.runPass();
  EXPECT_EQ(2, m_dispatcher.m_calls);
  EXPECT_TRUE(m_port.calls().empty());
}

TEST_F(CBackupListSchedulerPass, ClockFailureShowsTheFatalBoxAndSkipsTheDispatcher) {
  testsupport::CFakeClock clock(kNow);
  clock.setWallFails(true);
  CBackupOutward& job = addJob({});
  m_list.m_scheduler.runPass();
  EXPECT_EQ(schedule_nothing, job.m_scheduledWork);
  EXPECT_EQ(0, m_dispatcher.m_calls);
  auto calls = m_port.calls();
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ("fatal", calls[0].kind);
  EXPECT_EQ("cannot schedule backup list", calls[0].title);
  EXPECT_EQ(0u, calls[0].message.find("cannot schedule backup list, error: cannot schedule cannot get getTickFromEpoch"));
  EXPECT_EQ(" (2)", calls[0].message.substr(calls[0].message.size() - 4));
}

TEST(CBackupListSchedulerDeathTest, ClockFailureEndsAHeadlessRun) {
  EXPECT_EXIT(
      {
        testsupport::CFakeClock clock(kNow);
        clock.setWallFails(true);
        CBackupList list;  // the console port
        list.m_jobs.addTail();
        list.m_scheduler.runPass();
      },
      ::testing::ExitedWithCode(1), "cannot schedule backup list: cannot schedule backup list, error: cannot schedule ");
}

}  // namespace
