#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cstdlib>
#include <ctime>

#include "engine/controller/CDPBackupList.h"
#include "filesystem/CAppSettings.h"
#include "tests/engine/controller/BackupListControllerFixture.h"
#include "filesystem/CNullFileSystem.h"
#include "tests/support/CForwardingFileSystem.h"
#include "tests/support/FakeClock.h"

namespace {

using testsupport::BackupListControllerTest;

constexpr int64_t kNow = 1700000000;
constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 86400;

TEST(CBackupScheduleOverdue, GraceIsThreePeriodsButAtLeastSixHours) {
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
    event.m_time = static_cast<int64_t>(schedule.m_events.count());
  }
  list<SBackupEvent> events;
  events.addTail(SBackupEvent());
  schedule.copyEvents(events, false);
  EXPECT_EQ(events.count(), 3u);
  schedule.copyEvents(events, true);
  ASSERT_EQ(events.count(), 2u);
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
    if (*c.eventError) job.m_schedule.m_events.addTail()->m_element.m_error = TString(c.eventError);
    EXPECT_EQ(m_controller.isStorageSetup(&job), c.icon);
  }
  EXPECT_EQ(m_controller.isStorageSetup(nullptr), status_none);

  CExternalComputer& other = addComputer("Office", {"Restore 1"});
  CBackupOutward& external = other.m_backupList.m_jobs.head()->m_element;
  external.m_storageUrl = TString("/remote");
  EXPECT_EQ(m_controller.isStorageSetup(&external), status_no);
  addStorage(other.m_backupList, "/remote");
  EXPECT_EQ(m_controller.isStorageSetup(&external), status_none);
}

TEST_F(ControllerStatus, HistoryEntriesOfLocalAndExternalJobs) {
  CBackupOutward& job = addJob(m_local, "Job");
  SBackupInterfaceState state;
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
  ASSERT_EQ(filled.m_history.count(), 1u);
  EXPECT_EQ(std::string(filled.m_history[0].c_str()).find("Present"), std::string::npos);
}

// A storage whose readiness check answers as the test says.
class CReadyFileSystem : public testsupport::CForwardingFileSystem {
 public:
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
  level = 0;
  m_controller.isStorageAvailible(m_local, information);
  EXPECT_EQ(information[0].m_available, 1);
  EXPECT_TRUE(fatals().empty());
  m_local.m_storages.m_storages.removeAll();
  m_controller.isStorageAvailible(m_local, information);
  EXPECT_EQ(information.count(), 0u);
}

TEST_F(ControllerStatus, InternetStorages) {
  const char* const urls[] = {"https://dav.example/x", "ftp://host/x", "sftp://host/x", "afp://host/x",
                              "smb://host/x",         "zvf://host/x", "/Volumes/Disk",  "gdr://drive"};
  const bool internet[] = {true, true, false, false, false, false, false, true};
  for (const char* url : urls) addStorage(m_local, url);
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(m_controller.isInternetStorageAtIndex(m_local, i), internet[i]) << urls[i];
  EXPECT_FALSE(m_controller.isInternetStorageAtIndex(m_local, -1));
  EXPECT_TRUE(fatals().empty());
  EXPECT_FALSE(m_controller.isInternetStorageAtIndex(m_local, 8));
  ASSERT_EQ(fatals().size(), 1u);
  EXPECT_EQ(fatals()[0], "cannot find backup storage with index 8");
}

// The five lines of a record as "text|shown" pairs, for exact comparison.
std::vector<std::string> shownLines(const SBackupInterfaceState& state) {
  std::vector<std::string> out;
  for (uint64_t i = 0; i < state.m_lines.count(); ++i)
    out.push_back(std::string(state.m_lines[i].c_str()) + (state.m_linesHidden[i] ? "|hidden" : "|shown"));
  return out;
}

// A record as the callers of the job status step hand it over.
SBackupInterfaceState resetRecord(CDPBackupList& controller) {
  SBackupInterfaceState state;
  controller.historyEntries(nullptr, state);
  return state;
}

TEST_F(ControllerStatus, ActivityLinesOfEachPhase) {
  CBackupOutward& job = addJob(m_local, "Job");
  struct SCase {
    int32_t phase;
    int64_t estimated, done;
    int32_t state;
    std::vector<std::string> lines;
  };
  const std::string speed = "Speed: 1.50 KB/s", remaining = "Remaining time: 00:00:59";
  const SCase cases[] = {
      {jobPhase_estimateBackup, 2048, 0, 1,
       {speed + "|hidden", remaining + "|hidden", "|hidden", "|hidden", "Preparing to back up: 2.00 KB|shown"}},
      {jobPhase_backup, 3 << 20, 1024, 2,
       {speed + "|shown", remaining + "|shown", "|hidden", "Total size: 3.00 MB|shown", "Backed up: 1024 B|shown"}},
      // Before the estimate has counted anything both sizes read "starting".
      {jobPhase_backup, 0, 0, 2,
       {speed + "|shown", remaining + "|shown", "|hidden", "Total size: starting|shown", "Backed up: starting|shown"}},
      {jobPhase_estimateRestore, 0, 0, 3,
       {speed + "|hidden", remaining + "|hidden", "|hidden", "|hidden", "Preparing to restore: starting|shown"}},
      {jobPhase_restore, 5000, 1025, 6,
       {speed + "|shown", remaining + "|shown", "|hidden", "Total size: 4.88 KB|shown", "Restored: 1.00 KB|shown"}},
      {jobPhase_estimateDelete, 100, 0, 5,
       {speed + "|hidden", remaining + "|hidden", "|hidden", "|hidden", "Preparing to delete: 100 B|shown"}},
      {jobPhase_delete, 100, 50, 4,
       {speed + "|shown", remaining + "|shown", "|hidden", "Total size: 100 B|shown", "Deleted: 50 B|shown"}},
      {jobPhase_verify, 100, 100, 9,
       {speed + "|hidden", remaining + "|hidden", "|hidden", "Total size: 100 B|shown", "Verified: 100 B|shown"}},
      {jobPhase_info, 100, 100, 7,
       {"Collecting backup information|shown", remaining + "|hidden", "|hidden", "|hidden", "|hidden"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.phase);
    job.m_phase = c.phase;
    job.m_statistic.m_estimatedProcess = c.estimated;
    job.m_statistic.m_process = c.done;
    SBackupInterfaceState state = resetRecord(m_controller);
    m_controller.jobStatus(&job, 1536, 59, 4096, kNow, state);
    EXPECT_EQ(state.m_state, c.state);
    EXPECT_EQ(shownLines(state), c.lines);
    EXPECT_EQ(state.m_helperMode, 0);
    EXPECT_TRUE(state.m_lastErrorHidden);
  }
}

// The done size reads the run's live count, the one the bar reads, while a large folder is still being
// stored and its work not yet committed to the statistic; never below what was committed, never above
// the total it is counted against.
TEST_F(ControllerStatus, TheDoneSizeFollowsTheRunsLiveCount) {
  CBackupOutward& job = addJob(m_local, "Job");
  struct SCase {
    int32_t phase;
    int64_t estimated, committed, live;
    const char* line4;
  };
  const SCase cases[] = {
      // One folder of 40 MB under way: only the record files before it are committed.
      {jobPhase_backup, 40 << 20, 389, 8 << 20, "Backed up: 8.00 MB"},
      {jobPhase_backup, 40 << 20, 40 << 20, 40 << 20, "Backed up: 40.00 MB"},
      // Before the pass's first count the feedback holds -1 or 0: the committed figure shows.
      {jobPhase_backup, 40 << 20, 389, -1, "Backed up: 389 B"},
      {jobPhase_backup, 0, 0, 0, "Backed up: starting"},
      // A folder done again counts its steps twice in the live count: held to the total.
      {jobPhase_backup, 2 << 20, 512, 3 << 20, "Backed up: 2.00 MB"},
      // Files that grew since the estimate: the committed figure may pass the total.
      {jobPhase_backup, 2 << 20, 3 << 20, 4 << 20, "Backed up: 3.00 MB"},
      {jobPhase_restore, 4 << 20, 0, 2 << 20, "Restored: 2.00 MB"},
      {jobPhase_delete, 100, 20, 60, "Deleted: 60 B"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.line4);
    job.m_phase = c.phase;
    job.m_statistic.m_estimatedProcess = c.estimated;
    job.m_statistic.m_process = c.committed;
    job.m_runFeedback.m_processed = c.live;
    SBackupInterfaceState state = resetRecord(m_controller);
    m_controller.jobStatus(&job, -1, -1, -1, -1, state);
    EXPECT_STREQ(state.m_lines[4].c_str(), c.line4);
  }
}

TEST_F(ControllerStatus, SpeedAndRemainingTimeTexts) {
  CBackupOutward& job = addJob(m_local, "Job");
  job.m_phase = jobPhase_backup;
  const struct {
    int64_t speed;
    const char* text;
  } speeds[] = {{-1, "Speed: calculating"},
                {0, "Speed: 0 B/s"},
                {1024, "Speed: 1024 B/s"},
                {1536, "Speed: 1.50 KB/s"},
                {INT64_MAX, "Speed: 8388608.00 TB/s"}};
  for (const auto& c : speeds) {
    SBackupInterfaceState state = resetRecord(m_controller);
    m_controller.jobStatus(&job, c.speed, -1, -1, -1, state);
    EXPECT_STREQ(state.m_lines[0].c_str(), c.text);
  }
  const struct {
    int64_t remaining;
    const char* text;
  } times[] = {{-1, "Remaining time: calculating"},
               {-5, "Remaining time: calculating"},
               {0, "Remaining time: 00:00:00"},
               {59, "Remaining time: 00:00:59"},
               {3661, "Remaining time: 01:01:01"},
               {kDay - 1, "Remaining time: 23:59:59"},
               {kDay, "Remaining time: 1 days 00:00:00"},
               {90000, "Remaining time: 1 days 01:00:00"},
               {40 * kDay, "Remaining time: 40 days 00:00:00"},
               {INT64_MAX, "Remaining time: 106751991167300 days 15:30:07"}};
  for (const auto& c : times) {
    SBackupInterfaceState state = resetRecord(m_controller);
    m_controller.jobStatus(&job, -1, c.remaining, -1, -1, state);
    EXPECT_STREQ(state.m_lines[1].c_str(), c.text) << c.remaining;
  }
}

TEST_F(ControllerStatus, ProgressMeasuresTheNewestBucketsOfTheSpeedMeter) {
  SBackupInterfaceState none;
  m_controller.progressStatus(nullptr, none);
  EXPECT_EQ(shownLines(none), std::vector<std::string>(5, "|hidden"));

  CBackupOutward& job = addJob(m_local, "Job");
  job.m_phase = jobPhase_backup;
  COutwardFeedback& feedback = job.m_runFeedback;
  feedback.m_item = TString("/Users/a/file");
  feedback.m_permille = 420;
  feedback.m_remaining = 90000;
  auto countAt = [&](int64_t second, int32_t bytes) {
    m_clock.setMonotonic(second * 1000000);
    feedback.m_speed.add(bytes);
  };
  auto speedAt = [&](int64_t second) {
    m_clock.setMonotonic(second * 1000000);
    SBackupInterfaceState state;
    m_controller.progressStatus(&job, state);
    return std::string(state.m_lines[0].c_str());
  };
  EXPECT_EQ(speedAt(10), "Speed: calculating");
  for (int64_t second : {10, 11, 12, 13}) countAt(second, 1000);
  EXPECT_EQ(speedAt(15), "Speed: calculating");
  countAt(14, 1000);
  EXPECT_EQ(speedAt(15), "Speed: 1000 B/s");
  // The clock has not moved since the oldest counted second began: no rate, no division by zero.
  EXPECT_EQ(speedAt(10), "Speed: calculating");

  // After a pause of more than 150 seconds only the new seconds count.
  for (int64_t second : {200, 201, 202, 203}) countAt(second, 2048);
  EXPECT_EQ(speedAt(205), "Speed: calculating");
  countAt(204, 2048);
  EXPECT_EQ(speedAt(205), "Speed: 2.00 KB/s");

  SBackupInterfaceState state;
  m_controller.progressStatus(&job, state);
  EXPECT_STREQ(state.m_progressText.c_str(), "/Users/a/file");
  EXPECT_EQ(state.m_progress, 420);
  EXPECT_STREQ(state.m_lines[1].c_str(), "Remaining time: 1 days 01:00:00");
  EXPECT_EQ(state.m_state, 2);
}

// Local times in the lines are read in UTC for the test's duration.
class UtcZone {
 public:
  UtcZone() {
    const char* zone = std::getenv("TZ");
    if (zone) m_saved = zone;
    m_had = zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (m_had) setenv("TZ", m_saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_saved;
  bool m_had = false;
};

TEST_F(ControllerStatus, IdleJobsShowTheirLastErrorOrTheirBackupInformation) {
  UtcZone utc;
  CAppSettings settings;
  m_controller.m_appSettings = &settings;
  CBackupOutward& job = addJob(m_local, "Job");
  job.m_storageUrl = TString("sftp://ann:secret@host/store");
  job.m_schedule.m_schedulePeriod = -1;
  CBackupOutward& external = addComputer("Office", {"Theirs"}).m_backupList.m_jobs.head()->m_element;
  const std::string helper =
      "Helper Tool is an additional program, which helps you back up files if the main copy of Tessaly does not have "
      "privileges.. You may drill permissions by installing the permission Helper Tool.";

  struct SCase {
    const char* name;
    CBackupOutward* job;
    uint8_t level;
    bool accessDenied, network, helperInstalled;
    int64_t storedSize, lastBackup;
    int32_t state;
    std::string error;  // empty: the error line stays hidden
    int32_t helperMode;
    std::vector<std::string> lines;
  };
  const std::string idleSpeed = "Speed: calculating|hidden", idleTime = "Remaining time: calculating|hidden";
  const std::vector<std::string> allHidden = {idleSpeed, idleTime, "|hidden", "|hidden", "|hidden"};
  const SCase cases[] = {
      {"access denied, no helper", &job, 2, true, false, false, 10, 20, 8, helper, 0, allHidden},
      {"access denied, helper installed", &job, 2, true, false, true, 10, 20, 0, "cannot open file", 0, allHidden},
      {"stopped", &job, 0x12, false, true, false, 10, 20, 0, "Operation stopped by user", 0, allHidden},
      {"network", &job, 2, false, true, false, 10, 20, 0,
       "Backup storage sftp://host/store is not available. The backup will continue as soon as the backup storage "
       "is available.",
       0, allHidden},
      {"failed", &job, 2, false, false, false, 10, 20, 0, "cannot open file", 0, allHidden},
      {"never backed up", &job, 0, false, false, false, 2048, -1, 0, "", 1,
       {"Storage size: 2.00 KB|hidden", "Last backup time: backup has never been performed|hidden", "|hidden",
        "|hidden", "|hidden"}},
      {"backed up", &job, 1, false, false, false, 2048, kNow, 0, "", 0,
       {"Storage size: 2.00 KB|shown", "Last backup time: 14 November 2023 22:13:20|shown",
        "Next backup time: Manual backup|shown", "|hidden", "|hidden"}},
      {"size unknown", &job, 0, false, false, false, -1, kNow, 0, "", 0,
       {idleSpeed, "Last backup time: 14 November 2023 22:13:20|shown", "Next backup time: Manual backup|shown",
        "|hidden", "|hidden"}},
      {"another computer's job", &external, 0, false, false, false, 2048, kNow, 0, "", 2, allHidden},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.job->m_phase = jobPhase_idle;
    c.job->m_lastStatus.clear();
    c.job->m_lastStatus.m_level = c.level;
    c.job->m_lastStatus.m_message = TString(c.level >= 2 ? "cannot open file" : "");
    c.job->m_lastStatus.m_bAccessDenied = c.accessDenied;
    c.job->m_lastStatus.m_bNetwork = c.network;
    settings.m_localServerInstalled = c.helperInstalled;
    SBackupInterfaceState state = resetRecord(m_controller);
    state.m_lastError = TString("old");
    m_controller.jobStatus(c.job, -1, -1, c.storedSize, c.lastBackup, state);
    EXPECT_EQ(state.m_state, c.state);
    EXPECT_EQ(state.m_lastErrorHidden, c.error.empty());
    EXPECT_EQ(std::string(state.m_lastError.c_str()), c.error);
    EXPECT_EQ(state.m_helperMode, c.helperMode);
    EXPECT_EQ(shownLines(state), c.lines);
  }

  // The activity view offers the helper after a refused run.
  job.m_lastStatus.clear();
  job.m_lastStatus.setFailure("cannot open file");
  job.m_lastStatus.m_bAccessDenied = true;
  settings.m_localServerInstalled = false;
  SBackupInterfaceState view;
  m_controller.historyEntries(&job, view);
  EXPECT_EQ(view.m_state, 8);
  EXPECT_FALSE(view.m_installServerHidden);
  EXPECT_EQ(std::string(view.m_lastError.c_str()), helper);
  m_controller.m_appSettings = nullptr;
}

}  // namespace
