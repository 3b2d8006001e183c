/*
 * Checks one backup job as an object: its state when new, its link to the engine it contains, and
 * its end while an operation still runs. The job and its engine share the feedback and the
 * statistic by pointer, but settings reach the engine only as a copy made by copySettings. For the
 * running case, a helper thread plays the operation and polls the job's feedback until destruction
 * asks it to stop.
 */
#include "engine/jobs/CBackupOutward.h"

#include <gtest/gtest.h>

#include <atomic>

#include "foundation/CTyEvent.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(CBackupOutward, NewJobIsIdleAndReportsToItsOwnFeedback) {
  testsupport::CRedirectedSystem redirect;
  CBackupOutward job;
  EXPECT_EQ(jobPhase_idle, job.m_phase);
  EXPECT_EQ(schedule_nothing, job.m_scheduledWork);
  EXPECT_EQ(work_nothing, job.m_workState);
  EXPECT_EQ(schedule_nothing, job.m_runningOperation);
  EXPECT_TRUE(job.m_initiator.isEmpty());
  EXPECT_EQ(0, job.m_statistic.m_size);
  EXPECT_EQ(0, job.m_statistic.m_estimatedNodeFileCount);
  EXPECT_EQ(nullptr, job.m_pThread);
  EXPECT_EQ(job.m_pFeedback, job.m_engine.m_pFeedback);
  EXPECT_EQ(&job.m_statistic, job.m_engine.m_pStatistic);
  EXPECT_EQ(nullptr, job.transOperExecutor());
  EXPECT_EQ(job.m_pFeedback, job.outwardFeedback());
  EXPECT_EQ(&job.m_statistic, job.m_pStatistic);
  EXPECT_EQ(&job.m_schedule, job.m_runFeedback.m_schedule);
  EXPECT_EQ(1800, job.m_schedule.m_schedulePeriod);
}

TEST(CBackupOutward, WorkNames) {
  const char* names[] = {"schedule_nothing", "schedule_deleteandbackup", "schedule_backup", "schedule_restore",
                         "schedule_delete",  "schedule_verify",          "schedule_info",   "schedule_not_defined"};
  // The position in the array is the value of the work constant. Value 7 and values outside the
  // range, such as -1, both give schedule_not_defined.
  for (int32_t i = 0; i < 8; ++i) EXPECT_STREQ(names[i], scheduleWorkName(i));
  EXPECT_STREQ("schedule_not_defined", scheduleWorkName(-1));
  EXPECT_STREQ("work_restart", workStateName(work_restart));
  EXPECT_STREQ("schedule_work_not_defined", workStateName(3));
}

// Shared by the test and the operation's thread. The flags are atomic because the test reads ended
// while the thread may still be running.
struct SRunningOperation {
  CBackupOutward* job;
  CTyEvent started;
  std::atomic<bool> sawStop{false};
  std::atomic<bool> ended{false};
};

void* runUntilStopped(void* argument) {
  auto* run = static_cast<SRunningOperation*>(argument);
  run->started.set();
  EErrorCode status;
  // An operation asks between its steps whether to stop; the job must still be whole meanwhile.
  while (!run->job->outwardFeedback()->checkStop(status)) sched_yield();
  // Records the stop as seen from both sides, the status filled by checkStop and the request flag
  // in the job. Reading the job here is valid only because its destructor has to wait for this
  // thread.
  run->sawStop = status.isStopped() && run->job->m_runFeedback.m_stopRequest;
  run->job->m_phase = jobPhase_idle;
  // Set as the last step, so a true value after the delete shows that the thread got through all
  // its work.
  run->ended = true;
  return nullptr;
}

TEST(CBackupOutward, DestroyingARunningJobStopsAndJoinsItsThread) {
  testsupport::CRedirectedSystem redirect;
  SRunningOperation run;
  auto* job = new CBackupOutward();
  run.job = job;
  job->m_phase = jobPhase_backup;
  job->m_pThread = startThread(runUntilStopped, &run);
  ASSERT_NE(nullptr, job->m_pThread);
  // Without this wait the job could be deleted before the operation had begun, and the test would
  // not cover a running one.
  ASSERT_TRUE(run.started.wait(10));
  EXPECT_FALSE(run.ended);
  // The destructor must both request the stop and join: without the request the loop would not
  // end, and without the join the thread would go on using the deleted job.
  delete job;
  EXPECT_TRUE(run.ended);
  EXPECT_TRUE(run.sawStop);
}

TEST(CBackupOutward, CopySettingsGivesTheEngineItsOwnCopy) {
  testsupport::CRedirectedSystem redirect;
  testsupport::CTempFolder storage;
  CBackupOutward job;
  job.m_name = TString("Documents");
  job.m_storageUrl = TString(storage.path().c_str());
  job.m_option.m_storageLocation = TString(storage.path().c_str());
  job.m_option.m_storageUser = TString("bob");
  job.m_option.m_deleteAndCopyOption.m_dailyAfterDays = 30;
  job.m_threadNumber = 4;
  job.m_jobFlags = 1;
  job.m_backupSelection.m_include.addPath(TString("/home/bob"));
  job.m_restoreSelection.m_include.addPath(TString("/kept/by/the/job"));

  CBackupThreads& engine = job.m_engine;
  // The engine is the target and the job the source, and the target is also the return value.
  EXPECT_EQ(&engine, CBackup::copySettings(&engine, &job));
  EXPECT_STREQ("Documents", engine.m_name.c_str());
  EXPECT_STREQ(storage.path().c_str(), engine.m_storageUrl.c_str());
  EXPECT_STREQ("bob", engine.m_option.m_storageUser.c_str());
  EXPECT_EQ(30, engine.m_option.m_deleteAndCopyOption.m_dailyAfterDays);
  EXPECT_EQ(4, engine.m_threadNumber);
  EXPECT_EQ(1u, engine.m_jobFlags);
  EXPECT_TRUE(engine.m_backupSelection.isEqual(job.m_backupSelection));
  // The restore selection stays with the job; the backup selection is copied.
  EXPECT_FALSE(engine.m_restoreSelection.isEqual(job.m_restoreSelection));
  ASSERT_NE(nullptr, engine.m_pStorageFileSystem);
  EXPECT_FALSE(engine.m_guard.m_bentered);

  // Later changes of the job reach the engine only with the next copy.
  job.m_threadNumber = 9;
  job.m_option.m_storageUser = TString("eve");
  job.m_backupSelection.m_include.addPath(TString("/srv"));
  EXPECT_EQ(4, engine.m_threadNumber);
  EXPECT_STREQ("bob", engine.m_option.m_storageUser.c_str());
  EXPECT_FALSE(engine.m_backupSelection.isEqual(job.m_backupSelection));
}

}  // namespace
