/*
 * Runs backup, restore, delete, verify and information jobs and compares what they leave behind:
 * log lines, engine passes, calls to the application, schedule entries and the job's final state.
 * Most tests replace the engine through setJobOperations with a script that gives up one outcome
 * per engine call, and run the thread body on the calling thread, so the results can be read as
 * soon as startScheduledWork returns. Two further fixtures leave the real engine in place on the
 * job's own thread and must wait for the application's runNext signal before reading anything. The
 * last test stands apart and checks which backup presets are offered.
 */
#include "engine/jobs/jobruns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "engine/jobs/CBackupList.h"
#include "engine/jobs/CUserAction.h"
#include "engine/jobs/CWorkDispatcher.h"
#include "engine/jobs/backuppresets.h"
#include "tests/engine/runs/GenerationStorage.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingApplicationFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr int64_t kNow = 1700000000;  // 14 November 2023 22:13:20 GMT

// One scripted outcome of an engine pass, and what happens meanwhile.
struct SPass {
  // Every argument has a default, so an SPass built without any is a plain success, and a table
  // can write an outcome as briefly as {2, "cannot read"}.
  SPass(uint8_t level_ = 0, const char* message_ = "", bool network_ = false,
        std::function<void(CBackupOutward&)> during_ = nullptr)
      : level(level_), message(message_), network(network_), during(std::move(during_)) {}
  uint8_t level;
  const char* message;
  bool network;
  std::function<void(CBackupOutward&)> during;  // e.g. the options window asks for a restart
};

// Engine operations that play a script and record each call with the job's phase and the engine's
// estimate flag.
class CScriptedOperations : public IJobOperations {
 public:
  // The two kinds of backup share this entry point, so the flag is recorded as a different call
  // name; otherwise a run that forgot the deletion would look the same in m_calls.
  void backupFolder(CBackupThreads& engine, bool deleteFirst, EErrorCode& status) override {
    pass(deleteFirst ? "deleteAndBackupFolder" : "backupFolder", engine, status);
  }
  void deleteBackup(CBackupThreads& engine, EErrorCode& status) override { pass("deleteBackup", engine, status); }
  void restoreFolder(CBackupThreads& engine, EErrorCode& status) override { pass("restoreFolder", engine, status); }
  // Preparing the storage takes a script entry of its own. A restore therefore uses three:
  // preparation, estimate, main pass.
  void initRestoreMatchList(CBackupThreads& engine, int64_t generation, EErrorCode& status) override {
    m_generation = generation;
    pass("initRestoreMatchList", engine, status);
  }
  void verifyBackup(CBackupOutward& job, EErrorCode& status) override { pass("verifyBackup", job.m_engine, status); }
  // The information is filled in even when the script makes the pass fail, so it is up to the run
  // to hold it back on a failure.
  void readBackupInfo(CBackupOutward& job, SBackupInformation& information, EErrorCode& status) override {
    information = m_information;
    pass("readBackupInfo", job.m_engine, status);
  }

  // Taken from the front, one entry per engine call. Once it is empty, further calls succeed, so a
  // script needs to reach only as far as its last unusual outcome.
  std::deque<SPass> m_script;
  std::vector<std::string> m_calls;
  // Not owned, and read in every pass, so it has to point to the current job before a run starts.
  // SetUp sets it again after fresh() has replaced the job.
  CBackupOutward* m_job = nullptr;
  int64_t m_generation = 0;
  SBackupInformation m_information;

 private:
  // Records the call, lets the script's callback act, then writes the scripted status. The stop
  // check comes last because it has to see a stop request that the callback has just raised and
  // must be able to override the scripted success.
  void pass(const char* what, CBackupThreads& engine, EErrorCode& status) {
    // Phase and estimate flag are read before the callback runs, so the record shows the state in
    // which the run made the call, whatever the callback changes.
    m_calls.push_back(std::string(what) + " phase " + std::to_string(m_job->m_phase.load()) +
                      (engine.m_option.m_bestimate ? " estimate" : ""));
    // Stays a silent success when the script has run out.
    SPass next;
    if (!m_script.empty()) {
      next = m_script.front();
      m_script.pop_front();
    }
    if (next.during) next.during(*m_job);
    status.clear();
    // The message is set at any level, so a pass can carry a note without failing, as {1, "note"}
    // does.
    status.m_message = TString(next.message);
    status.m_level = next.level;
    status.m_bNetwork = next.network;
    // A stop request raised meanwhile ends the pass as the engine's checkStop would.
    m_job->m_runFeedback.checkStop(status);
  }
};

// A feedback behind the run feedback that records the storage facts handed over.
class CInformationSink : public COperationFeedback {
 public:
  // Keeps the validity, the number of times and the stored size, enough to tell a reset
  // ("unavailable 0 -1") from real facts ("available 1 4096").
  void backupInfoProvided(bool valid, const array<int64_t>& times, const array<int64_t>&, const TString&,
                          int64_t storedSize, int64_t) override {
    m_calls.push_back(std::string(valid ? "available " : "unavailable ") + std::to_string(times.count()) + " " +
                      std::to_string(storedSize));
  }
  std::vector<std::string> m_calls;
};

// Declared ahead because SetUp below hands it to the dispatcher, while its definition follows the
// fixture.
SThreadHandle* runAtOnce(void* (*entry)(void*), void* argument);

class JobRuns : public ::testing::Test {
 protected:
  // Also called by fresh() in the middle of a test, so it has to build the whole job and storage
  // entry again from empty lists.
  void SetUp() override {
    // The operations are set for the whole process, not for this list, which is why TearDown takes
    // them back before the member they point to is destroyed.
    setJobOperations(&m_operations);
    m_operations.m_job = &job();
    m_list.m_pDispatcher = &m_dispatcher;
    // The body runs on the calling thread, so each test sees the finished run.
    m_dispatcher.m_startThread = runAtOnce;
    CBackupStorage& storage = m_list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(m_storage.path().c_str());
    storage.m_user = TString("u");
    storage.m_password = TString("p");
    // Five different numbers, so that a value copied into the wrong field shows up in the
    // retention test.
    storage.m_retention = {3, 4, 5, 6, 7, false};
    job().m_name = TString("Documents");
    // The run finds its storage entry by this address. A job whose address matches no entry has no
    // storage to work with.
    job().m_storageUrl = storage.m_url;
    job().m_pApplicationFeedback = &m_application;
    job().m_runFeedback.setInnerFeedback(&m_sink);
  }
  void TearDown() override { setJobOperations(nullptr); }
  // A new job and storage entry for the next case of a table.
  void fresh() {
    // Removing the job destroys it, so a reference obtained from job() earlier must not be used
    // afterwards. The storage folder, the clock and the operations' m_information are kept, and
    // the information test relies on the last of these.
    m_list.m_jobs.removeAll();
    m_list.m_storages.m_storages.removeAll();
    m_application.clear();
    m_sink.m_calls.clear();
    m_operations.m_calls.clear();
    m_operations.m_script.clear();
    SetUp();
  }

  // Adds the job on first use, so the first call after the list was emptied yields a new job with
  // its default schedule and options.
  CBackupOutward& job() {
    if (m_list.m_jobs.isEmpty()) m_list.m_jobs.addTail();
    return m_list.m_jobs.head()->m_element;
  }
  // Marks the work as a user would and runs the dispatcher.
  void run(int32_t work) {
    // Schedules the work under the name "User", which the backup's log lines repeat. A test that
    // needs its own failure count or a completion action sets these fields itself and calls the
    // dispatcher directly.
    job().m_scheduledWork = work;
    job().m_initiator = TString("User");
    if (work == schedule_deleteandbackup) job().m_schedule.m_backupFailures = -1;
    // The mark does not survive a successful verify, which leaves 0.
    if (work == schedule_verify) job().m_schedule.m_verifyFailures = -1;
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    // An ASSERT in a helper leaves the helper but not the test, so the checks after a failed start
    // still run and may report further errors.
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  // The run log's lines, the date texts replaced by "<date>".
  std::string lines() {
    // Makes the log comparable by replacing dates that end in " GMT". The next scheduled time is
    // written without a zone, so it stays in the text and is compared literally.
    std::string text = job().m_runFeedback.m_logText.c_str();
    // "14 November 2023 22:13:20 GMT": day, month, year and time before each " GMT".
    for (size_t at; (at = text.find(" GMT")) != std::string::npos;) {
      // Walks back from the space before "GMT". In "on 14 November 2023 22:13:20 GMT" it passes
      // the spaces before the time, the year and the month; the fourth is the one before "14", and
      // the break leaves start on the "1", so "on " is kept.
      size_t start = at;
      for (int spaces = 0; start > 0 && spaces < 4; --start) {
        if (text[start - 1] == ' ' && ++spaces == 4) break;
      }
      // The 4 covers " GMT" itself. Each replacement removes one match and adds none, so the loop
      // comes to an end.
      text.replace(start, at + 4 - start, "<date>");
    }
    return text;
  }
  std::string storage() const { return m_storage.path(); }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CTempFolder m_storage;
  testsupport::CFakeClock m_clock{kNow};
  testsupport::CRecordingApplicationFeedback m_application;
  CInformationSink m_sink;
  CScriptedOperations m_operations;
  CWorkDispatcher m_dispatcher;
  // Declared last and so destroyed first: the list and its jobs hold plain pointers to the
  // dispatcher, the application feedback and the sink above, which have to outlive them.
  CBackupList m_list;
};

void* doNothing(void*) { return nullptr; }

// Runs the whole job before returning, so startScheduledWork comes back with the run already over.
// The dispatcher still receives the handle of a real thread, one that ends at once.
SThreadHandle* runAtOnce(void* (*entry)(void*), void* argument) {
  entry(argument);
  return startThread(doNothing, nullptr);
}

using Calls = std::vector<std::string>;

TEST_F(JobRuns, BackupWritesItsLinesAndBooksTheSuccess) {
  run(schedule_backup);
  const std::string s = storage();
  // The next scheduled time is taken from the schedule here, because its text depends on the
  // machine's time zone; BackupOutcomes fixes the zone and compares it literally.
  EXPECT_EQ("=== Estimate started by User for storage " + s + " === on <date>\n"
            "=== Estimate finished === on <date>\n\n"
            "=== Backup started by User for storage " + s + " === on <date>\n"
            "=== Backup finished === on <date>, next scheduled time is " +
                job().m_schedule.nextScheduledTimeText().c_str() + "\n\n\n",
            lines());
  // lines() hides the dates, so the raw log is searched once to show that they come from the fake
  // clock.
  EXPECT_NE(std::string::npos, std::string(job().m_runFeedback.m_logText.c_str()).find("14 November 2023 22:13:20 GMT"));
  // One run makes two passes through the same engine call: phase 1 with the estimate flag set,
  // then phase 2 with it cleared.
  EXPECT_EQ((Calls{"backupFolder phase 1 estimate", "backupFolder phase 2"}), m_operations.m_calls);
  EXPECT_EQ((Calls{"setRunningBackup Documents", "setRunningBackup null", "runNext"}), m_application.calls());
  EXPECT_EQ(jobPhase_idle, job().m_phase);
  EXPECT_EQ(work_nothing, job().m_workState);
  EXPECT_EQ(kNow, job().m_schedule.m_previousBackupTime);
  // The job had no first run time yet, so this run sets it. BackupOutcomes shows that a time
  // already there is kept.
  EXPECT_EQ(kNow, job().m_schedule.m_firstRunTime);
  // A success is booked as an event too, recognizable by its empty error.
  ASSERT_EQ(1u, job().m_schedule.m_events.count());
  EXPECT_TRUE(job().m_schedule.m_events.head()->m_element.m_error.isEmpty());
  // The event names the run log, a real file in the home's log folder.
  const std::string log = job().m_schedule.m_events.head()->m_element.m_logPath.c_str();
  EXPECT_EQ(0u, log.find(m_redirect.home() + "/Library/Logs/Quorvel/"));
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(log, bytes));
  // The file must hold the same bytes as the log in memory, up to the closing line written at the
  // run's end.
  EXPECT_EQ(std::string(job().m_runFeedback.m_logText.c_str()), bytes);
  // The engine ran with the storage entry's credentials.
  EXPECT_STREQ("u", job().m_engine.m_option.m_storageUser.c_str());
  EXPECT_STREQ("p", job().m_engine.m_option.m_storagePassword.c_str());
}

// One row of the backup table: the scripted passes and what they must leave in the log, the
// recorded calls and the schedule.
struct SBackupCase {
  const char* what;
  std::vector<SPass> script;
  const char* lines;  // "%s" is the storage
  Calls engine;
  Calls application;
  // Each case starts with 2 failures: a success brings the count to 0, a failure to 3, and a stop
  // by the user leaves it at 2.
  int32_t failures;
  // Moves to kNow on a success and otherwise keeps the 1699990000 set before the run.
  int64_t previousBackup;
  // The time of an attempt that did not succeed, a stopped one included. A success leaves it at 0.
  int64_t attempt;
};

TEST_F(JobRuns, BackupOutcomes) {
  // The request ends the pass, and the work state then tells the run to start over instead of
  // ending.
  const auto restart = [](CBackupOutward& j) {
    j.m_workState = work_restart;
    j.m_runFeedback.m_stopRequest = true;
  };
  // Without work_restart the same request ends the run for good, which the application sees as
  // "addLog 16" rather than the 2 of a failure.
  const auto stop = [](CBackupOutward& j) { j.m_runFeedback.m_stopRequest = true; };
  const std::vector<SBackupCase> cases = {
      {"passes with a note count as success",
       {{1, "note"}, {1, "note"}},
       "=== Estimate started by User for storage %s === on <date>\n=== Estimate finished === on <date>\n\n"
       "=== Backup started by User for storage %s === on <date>\n"
       "=== Backup finished === on <date>, next scheduled time is 14 November 2023 22:43:20\n\n\n",
       {"backupFolder phase 1 estimate", "backupFolder phase 2"},
       {"setRunningBackup Documents", "setRunningBackup null", "runNext"}, 0, kNow, 0},
      {"a failed estimate ends the run",
       {{2, "cannot read"}},
       "=== Estimate started by User for storage %s === on <date>\n"
       "=== Estimate finished with error(s) === on <date>, next scheduled time is as soon as possible\n\n",
       {"backupFolder phase 1 estimate"},
       {"setRunningBackup Documents", "addLog 2", "setRunningBackup null", "runNext"}, 3, 1699990000, kNow},
      {"a stop during the estimate",
       {{0, "", false, stop}},
       "=== Estimate started by User for storage %s === on <date>\n"
       "=== Estimate finished with error(s) === on <date>, next scheduled time is as soon as possible\n\n",
       {"backupFolder phase 1 estimate"},
       {"setRunningBackup Documents", "addLog 16", "setRunningBackup null", "runNext"}, 2, 1699990000, kNow},
      {"an unreachable storage in the main pass",
       {{0}, {2, "cannot connect", true}},
       "=== Estimate started by User for storage %s === on <date>\n=== Estimate finished === on <date>\n\n"
       "=== Backup started by User for storage %s === on <date>\n=== Backup storage %s is not available ===\n\n",
       {"backupFolder phase 1 estimate", "backupFolder phase 2"},
       {"setRunningBackup Documents", "setRunningBackup null", "runNext"}, 3, 1699990000, kNow},
      {"a failed main pass",
       {{0}, {2, "cannot upload"}},
       "=== Estimate started by User for storage %s === on <date>\n=== Estimate finished === on <date>\n\n"
       "=== Backup started by User for storage %s === on <date>\n"
       "=== Backup finished with error(s) === on <date>, next scheduled time is as soon as possible\n\n",
       {"backupFolder phase 1 estimate", "backupFolder phase 2"},
       {"setRunningBackup Documents", "addLog 2", "setRunningBackup null", "runNext"}, 3, 1699990000, kNow},
      {"a restart during the main pass starts over with the estimate",
       {{0}, {0, "", false, restart}, {0}, {0}},
       "=== Estimate started by User for storage %s === on <date>\n=== Estimate finished === on <date>\n\n"
       "=== Backup started by User for storage %s === on <date>\n=== Backup restarted ===\n"
       "=== Estimate started by User for storage %s === on <date>\n=== Estimate finished === on <date>\n\n"
       "=== Backup started by User for storage %s === on <date>\n"
       "=== Backup finished === on <date>, next scheduled time is 14 November 2023 22:43:20\n\n\n",
       {"backupFolder phase 1 estimate", "backupFolder phase 2", "backupFolder phase 1 estimate",
        "backupFolder phase 2"},
       {"setRunningBackup Documents", "updateRunningBackup Documents", "setRunningBackup Documents",
        "setRunningBackup null", "runNext"},
       0, kNow, 0},
  };
  for (const SBackupCase& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    // The next scheduled time is printed in local time without a zone. In UTC the fake clock
    // stands at 22:13:20 and the expected text is half an hour later, 22:43:20; in another zone
    // the literal would not match. tzset makes the C library take up the change.
    setenv("TZ", "UTC", 1);
    tzset();
    // Starting values that differ from both a new job's and a finished run's, so the checks below
    // can tell a field that was left alone from one that was set or cleared.
    job().m_schedule.m_backupFailures = 2;
    job().m_schedule.m_previousBackupTime = 1699990000;
    job().m_schedule.m_firstRunTime = 1600000000;
    m_operations.m_script.assign(c.script.begin(), c.script.end());
    m_operations.m_calls.clear();
    job().m_scheduledWork = schedule_backup;
    job().m_initiator = TString("User");
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    std::string expected = c.lines;
    // The rows are built before the storage's path can be put in, so every "%s" is replaced here.
    // A restarted run names the storage four times.
    for (size_t at; (at = expected.find("%s")) != std::string::npos;) expected.replace(at, 2, storage());
    EXPECT_EQ(expected, lines());
    EXPECT_EQ(c.engine, m_operations.m_calls);
    EXPECT_EQ(c.application, m_application.calls());
    EXPECT_EQ(c.failures, job().m_schedule.m_backupFailures);
    EXPECT_EQ(c.previousBackup, job().m_schedule.m_previousBackupTime);
    EXPECT_EQ(c.attempt, job().m_schedule.m_previousAttemptBackupTime);
    // The first run time was already set, so no outcome may move it, not even a success.
    EXPECT_EQ(1600000000, job().m_schedule.m_firstRunTime);
    EXPECT_EQ(jobPhase_idle, job().m_phase);
    EXPECT_EQ(work_nothing, job().m_workState);
  }
  // TZ belongs to the whole process, so it is removed again for the tests that follow.
  unsetenv("TZ");
  tzset();
}

// Calls the thread bodies directly, without the dispatcher, to show that each one on its own copes
// with a job whose storage is not in the list.
TEST_F(JobRuns, RunWithoutItsStorageEntryEndsSilently) {
  // Differs only in letter case: not the job's storage.
  m_list.m_storages.m_storages.head()->m_element.m_url = TString((storage() + "X").c_str());
  job().m_storageUrl = TString((storage() + "x").c_str());
  // The bodies look the storage up through this pointer, which has to be set by hand because no
  // dispatcher takes part.
  job().m_pStorages = &m_list.m_storages;
  for (void* (*body)(void*) : {backupThreadProc, deleteAndBackupThreadProc, restoreThreadProc, deleteThreadProc,
                              verifyThreadProc, infoThreadProc}) {
    // A busy state and an old failure are put in first, since a body that returned without
    // resetting them would otherwise go unnoticed.
    job().m_workState = work_working;
    job().m_lastStatus.setFailure("stale");
    body(&job());
    EXPECT_EQ(work_nothing, job().m_workState);
    EXPECT_EQ(0, job().m_lastStatus.m_level);
  }
  EXPECT_TRUE(job().m_runFeedback.m_logText.isEmpty());
  EXPECT_TRUE(m_operations.m_calls.empty());
  // Not even runNext is called, unlike a run that loses its storage after it has begun.
  EXPECT_TRUE(m_application.calls().empty());
  EXPECT_EQ(0, job().m_schedule.m_firstRunTime);
}

// The entry disappears during the main pass of a run that is told to restart. The second attempt
// finds no storage and makes no announcement of its own, but the application was already told of a
// running job, so the run still has to send "setRunningBackup null" and runNext.
TEST_F(JobRuns, RestartedRunWhoseStorageLeftTheListEndsOrdinarily) {
  CBackupList* list = &m_list;
  m_operations.m_script = {{0}, {0, "", false, [list](CBackupOutward& j) {
                                  j.m_workState = work_restart;
                                  list->m_storages.m_storages.removeAll();
                                }}};
  run(schedule_backup);
  EXPECT_NE(std::string::npos, lines().find("=== Backup restarted ===\n"));
  EXPECT_EQ((Calls{"setRunningBackup Documents", "updateRunningBackup Documents", "setRunningBackup null", "runNext"}),
            m_application.calls());
  EXPECT_EQ(jobPhase_idle, job().m_phase);
  EXPECT_EQ(work_nothing, job().m_workState);
}

TEST_F(JobRuns, DeleteAndBackupTakesTheStoragesRetention) {
  // Differs from the storage's retention in every field, so each check below shows which of the
  // two sides won.
  job().m_option.m_deleteAndCopyOption = {30, 20, 10, 5, 1, true};
  run(schedule_deleteandbackup);
  EXPECT_EQ((Calls{"deleteAndBackupFolder phase 1 estimate", "deleteAndBackupFolder phase 2"}), m_operations.m_calls);
  const SDeleteAndCopyOption& retention = job().m_engine.m_option.m_deleteAndCopyOption;
  EXPECT_EQ(3, retention.m_deleteAfterMonths);
  EXPECT_EQ(4, retention.m_monthlyAfterMonths);
  EXPECT_EQ(5, retention.m_dailyAfterDays);
  EXPECT_EQ(6, retention.m_minutesAfterMinutes);
  EXPECT_EQ(7, retention.m_deleteAfterMinutes);
  // The one field that stays the job's own: the storage entry says false, the job true, while the
  // five periods above come from the storage.
  EXPECT_TRUE(retention.m_bdeleteOnly);
}

class CRecordingAction : public CUserAction {
 public:
  // Adds one entry per call, so comparing with a list of one element also proves that the action
  // was told exactly once.
  void run(const EErrorCode& status) override {
    m_levels.push_back(status.m_level);
    m_messages.emplace_back(status.m_message.c_str());
  }
  std::vector<int> m_levels;
  std::vector<std::string> m_messages;
};

TEST_F(JobRuns, RestoreRunsBothPassesAndTellsItsAction) {
  CRecordingAction action;
  job().m_option.m_restoreOption.m_generation = 4;
  EErrorCode status;
  // Has to be in place before the dispatcher starts the work, because the whole run, including the
  // call to the action, takes place inside startScheduledWork.
  job().m_pPendingCompletion = &action;
  job().m_scheduledWork = schedule_restore;
  m_dispatcher.startScheduledWork(m_list, status);
  EXPECT_EQ("=== Restore estimate started === on <date>\n=== Restore estimate finished === on <date>\n\n"
            "=== Restore started === on <date>\n=== Restore finished === on <date>\n\n",
            lines());
  // The storage is prepared once, under the estimate's phase, and both passes that follow use it.
  EXPECT_EQ((Calls{"initRestoreMatchList phase 3 estimate", "restoreFolder phase 3 estimate", "restoreFolder phase 4"}),
            m_operations.m_calls);
  EXPECT_EQ(4, m_operations.m_generation);
  EXPECT_EQ(std::vector<int>{0}, action.m_levels);
  EXPECT_EQ((Calls{"setRunningBackup Documents", "setRunningBackup null", "runNext"}), m_application.calls());
  // A restore leaves the schedule alone: no event and no backup time.
  EXPECT_EQ(0u, job().m_schedule.m_events.count());
  EXPECT_EQ(0, job().m_schedule.m_previousBackupTime);
}

// Lets the same error strike at each of the three engine calls in turn. The log and the calls to
// the application depend on how far the run came, whereas the action's message, the job's last
// status and the return to idle are the same in all three.
TEST_F(JobRuns, RestoreFailures) {
  struct SCase {
    std::vector<SPass> script;
    const char* lines;
    Calls application;
  } cases[] = {
      // The storage cannot be prepared: no line, but the action and the application hear of it.
      {{{2, "cannot read backup.destination - m_encryptionTicket is empty"}},
       "",
       {"setRunningBackup null", "runNext"}},
      {{{0}, {2, "cannot read backup.destination - m_encryptionTicket is empty"}},
       "=== Restore estimate started === on <date>\n=== Restore estimate finished with error(s) === on <date>\n\n",
       {"setRunningBackup Documents", "addLog 2", "setRunningBackup null", "runNext"}},
      {{{0}, {0}, {2, "cannot read backup.destination - m_encryptionTicket is empty"}},
       "=== Restore estimate started === on <date>\n=== Restore estimate finished === on <date>\n\n"
       "=== Restore started === on <date>\n=== Restore finished with error === on <date>\n\n",
       {"setRunningBackup Documents", "addLog 2", "setRunningBackup null", "runNext"}},
  };
  for (const SCase& c : cases) {
    fresh();
    // Created anew for each case so that it holds this run's message alone. It must outlive the
    // run, which holds here because the run has ended when startScheduledWork returns.
    CRecordingAction action;
    m_operations.m_script.assign(c.script.begin(), c.script.end());
    job().m_pPendingCompletion = &action;
    job().m_scheduledWork = schedule_restore;
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    EXPECT_EQ(c.lines, lines());
    EXPECT_EQ(c.application, m_application.calls());
    EXPECT_EQ(std::vector<std::string>{"cannot read backup.destination - m_encryptionTicket is empty"}, action.m_messages);
    EXPECT_STREQ("cannot read backup.destination - m_encryptionTicket is empty", job().m_lastStatus.m_message.c_str());
    EXPECT_EQ(work_nothing, job().m_workState);
    EXPECT_EQ(jobPhase_idle, job().m_phase);
  }
}

// A delete goes through an estimate and a main pass like a backup, but books no event.
TEST_F(JobRuns, DeleteRunAndItsFailedEstimate) {
  run(schedule_delete);
  EXPECT_EQ("=== Delete estimate started === on <date>\n=== Delete estimate finished === on <date>\n\n"
            "=== Delete started === on <date>\n=== Delete finished === on <date>\n\n",
            lines());
  EXPECT_EQ((Calls{"deleteBackup phase 5 estimate", "deleteBackup phase 6"}), m_operations.m_calls);
  EXPECT_EQ(0u, job().m_schedule.m_events.count());

  fresh();
  // The first estimate succeeds but is told to restart, and the second fails. The main pass must
  // not begin after a failed estimate, so phase 6 is not reached and nothing is deleted.
  m_operations.m_script = {{0, "", false, [](CBackupOutward& j) { j.m_workState = work_restart; }}, {2, "gone"}};
  run(schedule_delete);
  EXPECT_EQ("=== Delete estimate started === on <date>\n=== Delete estimate restarted ===\n"
            "=== Delete estimate started === on <date>\n=== Delete estimate finished with error(s) === on <date>\n\n",
            lines());
  EXPECT_EQ((Calls{"setRunningBackup Documents", "updateRunningBackup Documents", "setRunningBackup Documents",
                   "addLog 2", "setRunningBackup null", "runNext"}),
            m_application.calls());
}

TEST_F(JobRuns, RestartedRestoreAndVerifyStartOver) {
  // Sets the work state without a stop request, so the pass keeps its scripted result and the
  // restart is decided by the state alone, even after a success.
  const auto restart = [](CBackupOutward& j) { j.m_workState = work_restart; };
  struct SCase {
    int32_t work;
    std::vector<SPass> script;
    const char* lines;
    Calls engine;
    // Events booked by the whole run, both attempts together.
    uint64_t events;
  } cases[] = {
      // The storage is prepared again for the new attempt; no completion action is waiting.
      {schedule_restore,
       {{0}, {0}, {0, "", false, restart}},
       "=== Restore estimate started === on <date>\n=== Restore estimate finished === on <date>\n\n"
       "=== Restore started === on <date>\n=== Restore restarted ===\n"
       "=== Restore estimate started === on <date>\n=== Restore estimate finished === on <date>\n\n"
       "=== Restore started === on <date>\n=== Restore finished === on <date>\n\n",
       {"initRestoreMatchList phase 3 estimate", "restoreFolder phase 3 estimate", "restoreFolder phase 4",
        "initRestoreMatchList phase 3 estimate", "restoreFolder phase 3 estimate", "restoreFolder phase 4"},
       0},
      // The interrupted attempt's failure books nothing: only the new attempt's success.
      {schedule_verify,
       {{2, "cannot read", false, restart}},
       "=== Verify started === on <date>\ncannot read\n=== Verify restarted ===\n"
       "=== Verify started === on <date>\n=== Verify finished === on <date>\n\n",
       {"verifyBackup phase 7", "verifyBackup phase 7"},
       1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(scheduleWorkName(c.work));
    fresh();
    m_operations.m_script.assign(c.script.begin(), c.script.end());
    run(c.work);
    EXPECT_EQ(c.lines, lines());
    EXPECT_EQ(c.engine, m_operations.m_calls);
    // The same for both rows: although the first verify attempt failed at level 2, there is no
    // "addLog 2", because a restarted attempt is not reported as a failure.
    EXPECT_EQ((Calls{"setRunningBackup Documents", "updateRunningBackup Documents", "setRunningBackup Documents",
                     "setRunningBackup null", "runNext"}),
              m_application.calls());
    EXPECT_EQ(c.events, job().m_schedule.m_events.count());
    // run() set this to -1 for the verify, so 0 shows that the second attempt's success was
    // booked.
    EXPECT_EQ(0, job().m_schedule.m_verifyFailures);
    EXPECT_TRUE(job().m_lastStatus.isSuccess());
    EXPECT_EQ(work_nothing, job().m_workState);
    EXPECT_EQ(jobPhase_idle, job().m_phase);
  }
}

TEST_F(JobRuns, VerifyBooksItsResultAndClearsTheRepairRequest) {
  // The repair request holds for one run. It is set again for the second half because a failed
  // verify has to clear it as well.
  job().m_option.m_verifyOption.m_brepair = true;
  run(schedule_verify);
  EXPECT_EQ("=== Verify started === on <date>\n=== Verify finished === on <date>\n\n", lines());
  EXPECT_EQ((Calls{"verifyBackup phase 7"}), m_operations.m_calls);
  EXPECT_EQ(kNow, job().m_schedule.m_previousVerifyTime);
  EXPECT_EQ(0, job().m_schedule.m_verifyFailures);
  ASSERT_EQ(1u, job().m_schedule.m_events.count());
  EXPECT_TRUE(job().m_schedule.m_events.head()->m_element.m_verification);
  EXPECT_FALSE(job().m_option.m_verifyOption.m_brepair);

  fresh();
  job().m_option.m_verifyOption.m_brepair = true;
  job().m_scheduledWork = schedule_verify;
  // Set by hand instead of through run(), which would overwrite it with -1. A failure normally
  // adds one; the check below shows that a count of 0xFFFFFF stays there rather than growing to
  // 0x1000000.
  job().m_schedule.m_verifyFailures = 0xFFFFFF;
  m_operations.m_script = {{2, "cannot load backup storage, /s/.computer/backup.destination"}};
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);
  // A verify writes the error's text into its log, whereas a failed backup pass leaves just the
  // "finished with error(s)" line there.
  EXPECT_EQ("=== Verify started === on <date>\ncannot load backup storage, /s/.computer/backup.destination\n"
            "=== Verify finished with error(s) === on <date>\n\n",
            lines());
  EXPECT_EQ(0xFFFFFF, job().m_schedule.m_verifyFailures);
  EXPECT_EQ(kNow, job().m_schedule.m_previousAttemptVerifyTime);
  EXPECT_FALSE(job().m_option.m_verifyOption.m_brepair);
  EXPECT_EQ((Calls{"setRunningBackup Documents", "addLog 2", "setRunningBackup null", "runNext"}),
            m_application.calls());
}

TEST_F(JobRuns, InformationIsResetOnceAndHandedOverOnce) {
  m_operations.m_information.m_generationTimes.add(kNow);
  m_operations.m_information.m_generations.add(1);
  m_operations.m_information.m_storedSize = 4096;
  // A marker: an information run that cleared or refilled the statistic would lose the 77.
  job().m_statistic.m_size = 77;
  run(schedule_info);
  EXPECT_EQ("=== Backup info started === on <date>\nversion: 2.5.104242\n=== Backup info finished === on <date>\n\n",
            lines());
  // The reset comes first, with no times and a size of -1, so facts from an earlier run are gone
  // before the storage is read. The real facts follow in a single call.
  EXPECT_EQ((Calls{"unavailable 0 -1", "available 1 4096"}), m_sink.m_calls);
  EXPECT_EQ((Calls{"readBackupInfo phase 8 estimate"}), m_operations.m_calls);
  // Neither the application's running job nor the statistics are touched.
  EXPECT_EQ((Calls{"runNext"}), m_application.calls());
  EXPECT_EQ(77, job().m_statistic.m_size);
  EXPECT_EQ(work_nothing, job().m_workState);

  // The operations still hold the generation and the 4096 bytes from the first half, and hand them
  // to the run even though the pass fails. Only the reset may reach the sink, so the run must not
  // pass on what came with a failure.
  fresh();
  m_operations.m_script = {{2, "cannot load backup storage, /s/.computer/backup.destination"}};
  run(schedule_info);
  EXPECT_EQ("=== Backup info started === on <date>\nversion: 2.5.104242\n"
            "cannot load backup storage, /s/.computer/backup.destination\n=== Backup info error(s) === on <date>\n\n",
            lines());
  EXPECT_EQ((Calls{"unavailable 0 -1"}), m_sink.m_calls);
  // The failure is reported to the application, yet there is still no setRunningBackup, since an
  // information run does not count as the running job.
  EXPECT_EQ((Calls{"addLog 2", "runNext"}), m_application.calls());
}

// Uses one folder in four states: missing, empty, holding .DS_Store alone, and full. The first
// three are accepted.
TEST_F(JobRuns, RestoreTargetMustBeEmptyButForDsStore) {
  const std::string target = storage() + "/target";
  EErrorCode status;
  checkRestoreTarget(job(), TString(target.c_str()), status);
  EXPECT_TRUE(status.isSuccess()) << "a folder that does not exist yet";
  ASSERT_EQ(0, mkdir(target.c_str(), 0700));
  checkRestoreTarget(job(), TString(target.c_str()), status);
  EXPECT_TRUE(status.isSuccess());
  ASSERT_TRUE(testsupport::writeFileBytes(target + "/.DS_Store", "x"));
  checkRestoreTarget(job(), TString(target.c_str()), status);
  EXPECT_TRUE(status.isSuccess());
  // More names than one batch holds.
  for (int i = 0; i < 1500; ++i) ASSERT_TRUE(testsupport::writeFileBytes(target + "/f" + std::to_string(i), ""));
  checkRestoreTarget(job(), TString(target.c_str()), status);
  EXPECT_EQ(EErrorCode::levelFailure, status.m_level);
  // The message names the folder, so the user can see which target was refused.
  EXPECT_EQ("cannot restore to " + target + ", because the folder is not empty", status.m_message.c_str());
}

// The real engine behind the dispatcher, on the job's own operation thread.
class JobRunsOnTheEngine : public ::testing::Test {
 protected:
  // Neither setJobOperations nor m_startThread is touched here, so the run uses the real engine
  // and proceeds while the test goes on.
  void SetUp() override {
    CBackupStorage& storage = m_list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(m_storage.path().c_str());
    CBackupOutward& job = m_list.m_jobs.addTail()->m_element;
    job.m_name = TString("Documents");
    job.m_storageUrl = storage.m_url;
    job.m_pApplicationFeedback = &m_application;
    m_list.m_pDispatcher = &m_dispatcher;
  }
  CBackupOutward& job() { return m_list.m_jobs.head()->m_element; }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CTempFolder m_storage;
  testsupport::CRecordingApplicationFeedback m_application;
  CWorkDispatcher m_dispatcher;
  CBackupList m_list;
};

TEST_F(JobRunsOnTheEngine, StorageWithoutDescriptionFailsVerifyAndInformation) {
  struct SCase {
    int32_t work;
    const char* finished;
  } cases[] = {{schedule_info, "=== Backup info error(s) === on "}, {schedule_verify, "=== Verify finished with error(s) === on "}};
  for (const SCase& c : cases) {
    // The signal from the first case's run would still be set, and the wait below would then
    // return before the second run has ended.
    m_application.m_runNext.reset();
    job().m_scheduledWork = c.work;
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // runNext is the last call a run makes to the application, so the log and status are read
    // after it.
    ASSERT_TRUE(m_application.m_runNext.wait(60));
    const std::string text = job().m_runFeedback.m_logText.c_str();
    // The storage folder is empty, so both kinds of run fail at the first thing they load, its
    // description.
    const std::string missing =
        "cannot load backup storage, " + m_storage.path() + "/.computer/backup.destination\n";
    EXPECT_NE(std::string::npos, text.find(missing)) << text;
    EXPECT_NE(std::string::npos, text.find(c.finished)) << text;
    EXPECT_EQ(EErrorCode::levelFailure, job().m_lastStatus.m_level);
  }
  // Two runs failed but the count is 1: a failed information run does not count as a failed
  // verify.
  EXPECT_EQ(1, job().m_schedule.m_verifyFailures);
  // The calls are not cleared between the cases, so this is both runs in a row: the information
  // run's "addLog 2" and runNext, then the verify's four.
  EXPECT_EQ((Calls{"addLog 2", "runNext", "setRunningBackup Documents", "addLog 2", "setRunningBackup null", "runNext"}),
            m_application.calls());
}

// The engine's real deletion and restore runs, started by the dispatcher on the job's operation thread,
// on a storage of five generations.
class JobRunsOnGenerations : public testsupport::GenerationStorageTest {
 protected:
  // Builds on the base fixture, which provides the storage at location and the folder processor
  // used below, so the base SetUp has to come first.
  void SetUp() override {
    GenerationStorageTest::SetUp();
    CBackupStorage& storage = m_list.m_storages.m_storages.addTail()->m_element;
    storage.m_url = TString(location.c_str());
    CBackupOutward& job = m_list.m_jobs.addTail()->m_element;
    job.m_name = TString("Documents");
    job.m_storageUrl = storage.m_url;
    job.m_pApplicationFeedback = &m_application;
    job.m_threadNumber = 2;
    // The workers' folder work: the real deletion pass and folder restore.
    job.m_engine.m_workers.m_pFolderProcessor = &processor;
    m_list.m_pDispatcher = &m_dispatcher;
  }
  CBackupOutward& job() { return m_list.m_jobs.head()->m_element; }
  // Starts the work and waits for its runNext. The signal is not reset here, which suffices as
  // long as each test starts a single run.
  void runToItsEnd(int32_t work) {
    job().m_scheduledWork = work;
    EErrorCode status;
    m_dispatcher.startScheduledWork(m_list, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(m_application.m_runNext.wait(120));
  }

  testsupport::CRecordingApplicationFeedback m_application;
  CWorkDispatcher m_dispatcher;
  CBackupList m_list;
};

TEST_F(JobRunsOnGenerations, DeleteRunDeletesTheChosenGenerations) {
  // Given out of order and not next to each other, so the run must pick generations by number and
  // leave those between them intact.
  job().m_option.m_deleteOption.m_generations.add(3);
  job().m_option.m_deleteOption.m_generations.add(1);
  runToItsEnd(schedule_delete);
  const std::string text = job().m_runFeedback.m_logText.c_str();
  EXPECT_NE(std::string::npos, text.find("=== Delete estimate finished === on ")) << text;
  EXPECT_NE(std::string::npos, text.find("=== Delete finished === on ")) << text;
  EXPECT_EQ(0, job().m_lastStatus.m_level) << job().m_lastStatus.m_message.c_str();
  EXPECT_FALSE(exists(".savednodes/3-c.txt"));
  EXPECT_FALSE(exists("old/z"));
  EXPECT_TRUE(exists(".savednodes/2-a.txt"));
  // Reads the description again from the disk, to show that the shorter list of generations was
  // really stored and not just changed in the engine's memory.
  CBackupDestination d(&unix, &calculator, nullptr, at(".computer/backup.destination"));
  loadDestination(d);
  // The rest keeps its numbers and its order, newest first: {4, 3, 2, 1, 0} without 3 and 1.
  EXPECT_EQ((std::vector<int64_t>{4, 2, 0}), std::vector<int64_t>(d.m_generationList.begin(), d.m_generationList.end()));
  EXPECT_EQ((Calls{"setRunningBackup Documents", "setRunningBackup null", "runNext"}), m_application.calls());
}

TEST_F(JobRunsOnGenerations, InformationRunHandsOverTheStoragesGenerations) {
  runToItsEnd(schedule_info);
  const std::string text = job().m_runFeedback.m_logText.c_str();
  EXPECT_NE(std::string::npos, text.find("getting backup information\n")) << text;
  EXPECT_NE(std::string::npos, text.find("=== Backup info finished === on ")) << text;
  bool available = false;
  array<int64_t> times, generations;
  int64_t size = 0, last = 0;
  job().m_runFeedback.copyGenerations(available, times, generations, size, last);
  EXPECT_TRUE(available);
  EXPECT_EQ((std::vector<int64_t>{4, 3, 2, 1, 0}), std::vector<int64_t>(generations.begin(), generations.end()));
  ASSERT_EQ(5u, times.count());
  // The times run parallel to the generations, so the first belongs to generation 4: 1700000000 +
  // 4 * 3600 = 1700014400.
  EXPECT_EQ(1700000000 + 4 * 3600, times[0]);
  // A result of 0 means that the text begins with "Device: ", not merely that it contains it.
  EXPECT_EQ(0u, job().m_runFeedback.m_device.find("Device: ")) << job().m_runFeedback.m_device.c_str();
  EXPECT_EQ((Calls{"runNext"}), m_application.calls());
}

// The real engine's counterpart to the first case of RestoreFailures: the error comes while the
// storage is prepared, before the run has announced itself, so the log stays empty.
TEST_F(JobRunsOnGenerations, RestoreOfAStorageWithoutEncryptionTicketTellsOnlyItsAction) {
  CRecordingAction action;
  const std::string target = folder.sub("target");
  job().m_option.m_restoreOption.m_target = TString(target.c_str());
  // Called from the job's thread, so the local action has to stay alive until runToItsEnd has seen
  // the run end.
  job().m_pPendingCompletion = &action;
  runToItsEnd(schedule_restore);
  EXPECT_TRUE(job().m_runFeedback.m_logText.isEmpty()) << job().m_runFeedback.m_logText.c_str();
  EXPECT_EQ(std::vector<std::string>{"cannot read backup.destination - m_encryptionTicket is empty"}, action.m_messages);
  EXPECT_STREQ("cannot read backup.destination - m_encryptionTicket is empty", job().m_lastStatus.m_message.c_str());
  EXPECT_EQ((Calls{"setRunningBackup null", "runNext"}), m_application.calls());
  EXPECT_EQ(work_nothing, job().m_workState);
}

// Works through three applications: Photos is installed but has no library yet, iTunes has its
// data but no application folder, and Calendar has both, so it alone is offered at first.
TEST(BackupPresets, OfferedOnlyWhereApplicationAndDataExist) {
  testsupport::CRedirectedSystem system;
  const std::string applications = system.root() + "/Applications";
  ASSERT_EQ(0, mkdir(applications.c_str(), 0755));
  ASSERT_EQ(0, mkdir((applications + "/Photos.app").c_str(), 0755));
  ASSERT_EQ(0, mkdir((applications + "/Calendar.app").c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(applications + "/iTunes.app", ""));  // not a folder
  ASSERT_EQ(0, mkdir((system.home() + "/Music").c_str(), 0755));
  ASSERT_EQ(0, mkdir((system.home() + "/Music/iTunes").c_str(), 0755));
  ASSERT_EQ(0, mkdir((system.home() + "/Library").c_str(), 0755));
  ASSERT_EQ(0, mkdir((system.home() + "/Library/Calendars").c_str(), 0755));
  array<SOfferedPreset> offered;
  offeredBackupPresets(offered);
  ASSERT_EQ(1u, offered.count());
  EXPECT_STREQ("Calendars", offered[0].m_title.c_str());
  // The path is given without the redirected root under which the test created the application,
  // while the data path below does contain the redirected home.
  EXPECT_STREQ("/Applications/Calendar.app", offered[0].m_applicationPath.c_str());
  EXPECT_EQ(system.home() + "/Library/Calendars", offered[0].m_dataPath.c_str());

  ASSERT_EQ(0, mkdir((system.home() + "/Pictures").c_str(), 0755));
  ASSERT_EQ(0, mkdir((system.home() + "/Pictures/Photos Library.photoslibrary").c_str(), 0755));
  // The array still holds the Calendars entry from the first call. A count of 2 rather than 3
  // shows that the function replaces the contents instead of adding to them.
  offeredBackupPresets(offered);
  ASSERT_EQ(2u, offered.count());
  // Photos became available later but comes first, so the order does not follow the order in which
  // the presets appeared.
  EXPECT_STREQ("Backup photos from Photos", offered[0].m_title.c_str());
  EXPECT_STREQ("Calendars", offered[1].m_title.c_str());
}

}  // namespace
