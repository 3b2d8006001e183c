/*
 * Checks what the backup list controller shows about jobs and storages: the icon, the history
 * entries, the availability and whether a storage counts as an internet one, together with the
 * schedule rules for overdue backups and event copies. A fake clock holds the time at kNow, so
 * ages given as kNow minus some hours are exact. The controller tests fill the fixture's local
 * list or an external computer's list and then ask the controller, which reports errors through
 * the messages that fatals() returns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/jobs/CDPBackupList.h"
#include "tests/engine/jobs/BackupListControllerFixture.h"
#include "filesystem/CNullFileSystem.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/FakeClock.h"

namespace {

using testsupport::BackupListControllerTest;

constexpr int64_t kNow = 1700000000;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

// A backup is overdue once a period plus the grace has passed since the last success. Hourly,
// three periods are only 3 hours, so the grace is 6 and the limit 1 + 6 = 7 hours. Daily, it is 1
// + 3 = 4 days. Without a success the grace alone counts from the first run, which gives 6 hours.
// A manual job, with period -1, is overdue even right after a backup.
TEST(CBackupScheduleOverdue, GraceIsThreePeriodsButAtLeastSixHours) {
  // Must outlive the loop, since isBackupOverdue compares the stored times with the current one.
  testsupport::CFakeClock clock(kNow);
  struct SCase {
    const char* name;
    int64_t period, previous, firstRun;
    bool overdue;
  };
  const SCase cases[] = {
      {"manual", -1, kNow, 0, true},
      {"hourly, 6 h 59 min back", kHour, kNow - 6 * kHour - 59 * 60, 0, false},
      {"hourly, 7 h back", kHour, kNow - 7 * kHour, 0, true},
      {"daily, 3 days 23 h back", kDay, kNow - 4 * kDay + kHour, 0, false},
      {"daily, 4 days back", kDay, kNow - 4 * kDay, 0, true},
      {"never succeeded, first run 5 h ago", kHour, 0, kNow - 5 * kHour, false},
      {"never succeeded, first run 6 h ago", kHour, 0, kNow - 6 * kHour, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CBackupSchedule schedule;
    schedule.m_schedulePeriod = c.period;
    schedule.m_previousBackupTime = c.previous;
    schedule.m_firstRunTime = c.firstRun;
    EXPECT_EQ(schedule.isBackupOverdue(), c.overdue);
  }
}

TEST(CBackupScheduleEvents, CopiesAllOrOnlyConsistencyProblems) {
  CBackupSchedule schedule;
  for (bool problem : {true, false, true}) {
    SBackupEvent& event = schedule.m_events.addTail()->m_element;
    event.m_consistencyProblem = problem;
    // The event is already in the list when it is counted, so the times are 1, 2 and 3, and they
    // identify the events after copying.
    event.m_time = static_cast<int64_t>(schedule.m_events.count());
  }
  list<SBackupEvent> events;
  // An entry already in the target shows that copyEvents replaces the content: the result below is
  // three events, not four.
  events.addTail(SBackupEvent());
  schedule.copyEvents(events, false);
  EXPECT_EQ(events.count(), 3u);
  schedule.copyEvents(events, true);
  ASSERT_EQ(events.count(), 2u);
  // Only the events with times 1 and 3 have a problem, so the tail being 3 shows that the middle
  // one was left out and the order kept.
  EXPECT_EQ(events.tail()->m_element.m_time, 3);
}

class ControllerStatus : public BackupListControllerTest {
 protected:
  testsupport::CFakeClock m_clock{kNow};
};

TEST_F(ControllerStatus, IconsOfJobs) {
  struct SCase {
    const char* name;
    bool storage;
    int32_t phase;
    int32_t lastLevel;
    int32_t operation;
    int64_t period, previous;
    const char* eventError;
    EBackupStatus icon;
  };
  // A failed backup gives a warning while the last success is recent and an error once the job is
  // overdue, which for a daily job starts at four days. A failed restore is an error at once, even
  // with a backup an hour old. A daily job two days back is due but still within its grace, so it
  // shows the schedule icon.
  const SCase cases[] = {
      {"never backed up, daily", true, jobPhase_idle, 0, 0, kDay, 0, "", status_schedule},
      {"never backed up, manual", true, jobPhase_idle, 0, 0, -1, 0, "", status_ok},
      {"backed up an hour ago, daily", true, jobPhase_idle, 0, 0, kDay, kNow - kHour, "", status_ok},
      {"backed up two days ago, daily", true, jobPhase_idle, 0, 0, kDay, kNow - 2 * kDay, "", status_schedule},
      {"backing up", true, jobPhase_backup, 0, 0, kDay, 0, "", status_work},
      {"collecting information", true, jobPhase_info, 0, 0, -1, 0, "", status_ok},
      {"no storage", false, jobPhase_idle, 0, 0, kDay, 0, "", status_no},
      {"backup failed an hour ago", true, jobPhase_idle, 2, schedule_backup, kDay, kNow - kHour, "", status_warning},
      {"backup failing for four days", true, jobPhase_idle, 2, schedule_deleteandbackup, kDay, kNow - 4 * kDay, "",
       status_error},
      {"restore failed", true, jobPhase_idle, 2, schedule_restore, kDay, kNow - kHour, "", status_error},
      {"stopped by the user", true, jobPhase_idle, 0x12, schedule_restore, kDay, kNow - kHour, "", status_ok},
      {"last event failed", true, jobPhase_idle, 0, 0, kDay, kNow - kHour, "disk gone", status_warning},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from empty lists, so no storage of an earlier row can match the job's URL.
    m_local.m_jobs.removeAll();
    m_local.m_storages.m_storages.removeAll();
    CBackupOutward& job = addJob(m_local, "Job");
    job.m_storageUrl = TString("/store");
    if (c.storage) addStorage(m_local, "/store");
    job.m_phase = c.phase;
    job.m_lastStatus.m_level = static_cast<uint8_t>(c.lastLevel);
    job.m_runningOperation = c.operation;
    job.m_schedule.m_schedulePeriod = c.period;
    job.m_schedule.m_previousBackupTime = c.previous;
    // An empty text means that the row has no event at all, not an event without an error.
    if (*c.eventError) job.m_schedule.m_events.addTail()->m_element.m_error = TString(c.eventError);
    EXPECT_EQ(m_controller.isStorageSetup(&job), c.icon);
  }
  EXPECT_EQ(m_controller.isStorageSetup(nullptr), status_none);

  CExternalComputer& other = addComputer("Office", {"Restore 1"});
  CBackupOutward& external = other.m_backupList.m_jobs.head()->m_element;
  external.m_storageUrl = TString("/remote");
  // An external job also needs a storage in its own computer's list; once that is there, it gets
  // no icon rather than status_ok.
  EXPECT_EQ(m_controller.isStorageSetup(&external), status_no);
  addStorage(other.m_backupList, "/remote");
  EXPECT_EQ(m_controller.isStorageSetup(&external), status_none);
}

TEST_F(ControllerStatus, HistoryEntriesOfLocalAndExternalJobs) {
  CBackupOutward& job = addJob(m_local, "Job");
  SBackupInterfaceState state;
  // The name is set beforehand to show that a call without a job leaves it alone while it hides
  // the history and the lines.
  state.m_name = TString("kept");
  m_controller.historyEntries(nullptr, state);
  EXPECT_EQ(state.m_state, 0);
  EXPECT_STREQ(state.m_name.c_str(), "kept");
  ASSERT_EQ(state.m_linesHidden.count(), 5u);
  EXPECT_TRUE(state.m_linesHidden[4]);
  EXPECT_TRUE(state.m_historyHidden);

  m_controller.selectBackup(1, -1);
  {
    COutwardFeedback& feedback = job.m_runFeedback;
    feedback.m_backupInfoProvided = true;
    // Both generations get the same time on purpose, so that their labels would be identical
    // without a distinguishing number.
    const int64_t t = kNow - kDay;
    for (int64_t generation : {8, 7}) {
      feedback.m_generations.add(generation);
      feedback.m_generationTimes.add(t);
    }
  }
  SBackupInterfaceState local;
  m_controller.historyEntries(&job, local);
  ASSERT_EQ(local.m_history.count(), 3u);
  EXPECT_STREQ(local.m_history[0].c_str(), "Present time");
  const std::string first = local.m_history[1].c_str();
  const std::string second = local.m_history[2].c_str();
  const size_t dash = first.find(" - ");
  ASSERT_NE(dash, std::string::npos);
  // The number goes before the dash and not at the end: a label "X - Y" is followed by "X 1 - Y".
  EXPECT_EQ(second, first.substr(0, dash) + " 1" + first.substr(dash));
  EXPECT_FALSE(local.m_historyHidden);
  EXPECT_TRUE(local.m_historyShown);
  EXPECT_EQ(local.m_rightPartMode, 0);
  EXPECT_TRUE(local.m_installServerHidden);
  EXPECT_TRUE(m_controller.hasGenerations(&job));

  // An external job without generations: nothing to show; with them, its first one is selected.
  CExternalComputer& other = addComputer("Office", {"Restore 1"});
  CBackupOutward& external = other.m_backupList.m_jobs.head()->m_element;
  m_controller.selectBackup(m_controller.indexOfBackup(&external), -1);
  // The information has arrived but lists no generations, which must hide the history instead of
  // showing an empty one.
  external.m_runFeedback.m_backupInfoProvided = true;
  SBackupInterfaceState empty;
  m_controller.historyEntries(&external, empty);
  EXPECT_TRUE(empty.m_historyHidden);
  EXPECT_EQ(empty.m_rightPartMode, 2);
  EXPECT_FALSE(m_controller.hasGenerations(&external));
  external.m_runFeedback.m_generations.add(5);
  external.m_runFeedback.m_generationTimes.add(kNow - kHour);
  SBackupInterfaceState filled;
  m_controller.historyEntries(&external, filled);
  EXPECT_EQ(m_controller.m_selectedGeneration, 5);
  // The single entry is the generation itself; unlike a local job, an external one gets no
  // "Present time" line.
  ASSERT_EQ(filled.m_history.count(), 1u);
  EXPECT_EQ(std::string(filled.m_history[0].c_str()).find("Present"), std::string::npos);
}

// A storage whose readiness check answers as the test says.
class CReadyFileSystem : public testsupport::CForwardingFileSystem {
 public:
  // Level and answer are held as pointers to the test's variables, so the test can change the
  // reply between calls while the storage keeps the same object.
  CReadyFileSystem(CBaseFileSystem* inner, uint8_t* level, bool* ready)
      : CForwardingFileSystem(inner), m_level(level), m_ready(ready) {}
  void ready(const TString&, bool& ready, EErrorCode& status) override {
    status.clear();
    status.m_level = *m_level;
    if (*m_level >= EErrorCode::levelFailure) status.m_message = TString("pending");
    ready = *m_ready;
  }
  uint8_t* m_level;
  bool* m_ready;
};

TEST_F(ControllerStatus, AvailabilityStaysUnknownWhileTheCheckIsPending) {
  CNullFileSystem inner;
  uint8_t level = EErrorCode::levelPending;
  // The check says ready from the start, so the -1 below can only come from the pending level,
  // which outweighs the answer.
  bool ready = true;
  addStorage(m_local, "/first");
  m_local.m_storages.m_storages.head()->m_element.m_pFileSystem = new CReadyFileSystem(&inner, &level, &ready);
  addStorage(m_local, m_redirect.home().c_str());
  array<SStorageInformation> information;
  m_controller.isStorageAvailible(m_local, information);
  ASSERT_EQ(information.count(), 2u);
  EXPECT_EQ(information[0].m_available, -1);
  EXPECT_EQ(information[1].m_available, 1);
  m_controller.isStorageAvailible(m_local, information);
  EXPECT_EQ(information[0].m_available, -1);
  // With the level cleared, the next call must ask again and turn -1 into 1, so an unknown result
  // may not be kept as final.
  level = 0;
  m_controller.isStorageAvailible(m_local, information);
  EXPECT_EQ(information[0].m_available, 1);
  EXPECT_TRUE(fatals().empty());
  m_local.m_storages.m_storages.removeAll();
  m_controller.isStorageAvailible(m_local, information);
  // The array is refilled for the list as it is now, so the two entries of the earlier calls
  // disappear.
  EXPECT_EQ(information.count(), 0u);
}

TEST_F(ControllerStatus, InternetStorages) {
  const char* const urls[] = {"https://dav.example/x", "ftp://host/x", "sftp://host/x", "afp://host/x",
                              "smb://host/x",         "zvf://host/x", "/Volumes/Disk",  "gdr://drive"};
  // Matches the URLs above by position: https, ftp and gdr count as internet storages, while sftp,
  // afp, smb, zvf and a local path do not.
  const bool internet[] = {true, true, false, false, false, false, false, true};
  for (const char* url : urls) addStorage(m_local, url);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(m_controller.isInternetStorageAtIndex(m_local, i), internet[i]) << urls[i];
  // Index -1 quietly gives false, whereas an index past the end, such as 8 for eight storages,
  // also reports an error. The check for no messages in between keeps the two apart.
  EXPECT_FALSE(m_controller.isInternetStorageAtIndex(m_local, -1));
  EXPECT_TRUE(fatals().empty());
  EXPECT_FALSE(m_controller.isInternetStorageAtIndex(m_local, 8));
  ASSERT_EQ(fatals().size(), 1u);
  EXPECT_EQ(fatals()[0], "cannot find backup storage with index 8");
}

}  // namespace
