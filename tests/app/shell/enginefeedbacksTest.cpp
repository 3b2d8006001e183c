// The engine's feedbacks of the windowed application: engine threads report, the test's thread runs
// the interface's loop, and a recording owner view and recording hand-backs stand for the windows.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/CTrayFeedback.h"
#include "app/shell/CUserApplicationFeedback.h"
#include "app/shell/CUserFeedback.h"
#include "app/services/sessionservices.h"
#include "filesystem/CAppSettings.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/engine/jobs/EngineJobFixture.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TempFolder.h"

using shelltest::CRecordingHandBacks;
using shelltest::CRecordingOwner;
using shelltest::runUntil;
using shelltest::text;

namespace {

class EngineFeedbacksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_oldLevel = interfaceLogLevel.load();
    m_command.owner = &m_owner;
    m_command.app = &m_handBacks;
    m_handBacks.m_pTrayFeedback = &m_tray;
    m_list.m_pUiPort = &m_port;
    m_list.m_pLocalList = &m_local;
  }
  void TearDown() override { interfaceLogLevel = m_oldLevel; }

  // Runs `work` on an engine thread and turns the loop until it has returned; then serves what it
  // handed over.
  void onEngineThread(const std::function<void()>& work) {
    std::atomic<bool> done{false};
    std::thread engine([&] {
      work();
      done = true;
    });
    const bool ended = runUntil(m_app, [&] { return done.load(); }, 30);
    engine.join();
    ASSERT_TRUE(ended);
    m_app.runUntilIdle();
  }
  // Runs `work`, which must not wait for the main thread, on an engine thread to its end before the
  // loop turns, so that every hand-back of a burst is pending at once; then serves them.
  void burstOnEngineThread(const std::function<void()>& work) {
    std::thread engine(work);
    engine.join();
    m_app.runUntilIdle();
  }
  CBackupOutward& addJob(CBackupList& list, const char* name) {
    CBackupOutward& job = list.m_jobs.addTail()->m_element;
    job.m_name = TString(name);
    return job;
  }

  uint32_t m_oldLevel = 0;
  ui::Application m_app;
  CGuiCommand m_command;
  CRecordingOwner m_owner;
  CRecordingHandBacks m_handBacks;
  CUserFeedback m_user{&m_command};
  CTrayFeedback m_tray{&m_command};
  testsupport::CRecordingUiPort m_port;
  CBackupList m_local;
  CDPBackupList m_list;
  CUserApplicationFeedback m_application{&m_command, &m_list};
};

TEST_F(EngineFeedbacksTest, LinesAboveTheLogLevelAreDroppedAndABurstPostsOneRefresh) {
  interfaceLogLevel = 1;
  burstOnEngineThread([this] {
    for (int i = 0; i < 10; ++i) m_user.message(i % 2 ? 1 : 0, false, TString("line %i", i));
    m_user.message(2, false, TString("too fine"));
    m_user.progress(TString("item"), 10, 0);
  });
  EXPECT_EQ(1, m_owner.m_showProgressCount);
  EXPECT_FALSE(m_user.mayPost());
  TString taken;
  m_user.refreshed(taken);
  std::string expected;
  for (int i = 0; i < 10; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(expected, text(taken));
  // The refresh re-armed the flag: the next report posts again, and the text starts afresh.
  EXPECT_TRUE(m_user.mayPost());
  onEngineThread([this] { m_user.progress(TString(), -1, 0); });
  EXPECT_EQ(2, m_owner.m_showProgressCount);
  m_user.refreshed(taken);
  EXPECT_EQ("", text(taken));
}

TEST_F(EngineFeedbacksTest, TrayProgressPostsOnceUntilTheItemIsRefreshed) {
  burstOnEngineThread([this] {
    for (int i = 0; i < 5; ++i) m_tray.progress(TString("item"), i, 0);
    m_tray.updateInterface(TString("state"));
    m_tray.message(0, false, TString("not shown"));  // the default: nothing
  });
  // The hand-back refreshed the item and re-armed the flag, so the next burst posts once more.
  EXPECT_EQ((std::vector<std::string>{"updateTrayProgress", "updateTrayInterface:state"}), m_handBacks.m_calls);
  EXPECT_TRUE(m_tray.mayPost());
  burstOnEngineThread([this] {
    for (int i = 0; i < 3; ++i) m_tray.progress(TString(), -1, 0);
  });
  EXPECT_EQ(3u, m_handBacks.m_calls.size());
  EErrorCode status;
  EXPECT_FALSE(m_tray.checkStop(status));
}

TEST_F(EngineFeedbacksTest, InterfaceRefreshesReachOwnerThenTray) {
  onEngineThread([this] {
    m_user.updateInterface(TString("selected"));
    m_user.backupInfoProvided(true, {}, {}, TString(), 0, 0);
    m_user.updateAccessParam(TString("smb://host/share"), TString("anna"), TString("secret"));
  });
  EXPECT_EQ((std::vector<std::string>{"updateInterface:selected",
                                      "updateInterface:Update interface, reason: backup info provided"}),
            m_owner.eventsOf(""));
  EXPECT_EQ((std::vector<std::string>{"updateTrayInterface:selected", "updateAccessParam:smb://host/share:anna"}),
            m_handBacks.m_calls);
}

TEST_F(EngineFeedbacksTest, TheUsersStopIsReportedAsStoppedByUser) {
  EErrorCode status;
  EXPECT_FALSE(m_user.checkStop(status));
  EXPECT_TRUE(status.isSuccess());
  m_user.setStopped(true);
  EXPECT_TRUE(m_user.checkStop(status));
  EXPECT_EQ("stopped by user", text(status.m_message));
  EXPECT_EQ(0x10, status.m_level);
}

// The two questions the engine waits on: its thread blocks until the scripted sheet has answered.
TEST_F(EngineFeedbacksTest, QuestionsWaitForTheSheetsAnswer) {
  struct SCase {
    const char* name;
    const std::string* password;
    bool granted;
  };
  const std::string empty, typed = "pa ss";
  const CRecordingHandBacks::SAccessAnswer access{"anna", "secret"};
  for (const SCase& c : {SCase{"ok with an empty field", &empty, true}, SCase{"ok", &typed, true},
                         SCase{"cancel", nullptr, false}}) {
    SCOPED_TRACE(c.name);
    m_handBacks.m_calls.clear();
    m_handBacks.m_passwordAnswer = c.password;
    m_handBacks.m_accessAnswer = c.granted ? &access : nullptr;
    TString password("before"), user("u0"), userPassword("p0");
    bool passwordOk = false, accessOk = false;
    onEngineThread([&] {
      passwordOk = m_application.requestStoragePassword(TString("/Volumes/store"), password);
      accessOk = m_user.askAccess(TString("/share"), TString("needs access"), user, userPassword);
    });
    EXPECT_EQ(c.password != nullptr, passwordOk);
    EXPECT_EQ(c.password ? *c.password : std::string("before"), text(password));
    EXPECT_EQ(c.granted, accessOk);
    EXPECT_EQ(c.granted ? "anna" : "u0", text(user));
    EXPECT_EQ(c.granted ? "secret" : "p0", text(userPassword));
    EXPECT_EQ((std::vector<std::string>{"requestPassword:/Volumes/store", "askAccess:/share:needs access"}),
              m_handBacks.m_calls);
  }
}

TEST_F(EngineFeedbacksTest, RunEndsAreCountedAndHandedOver) {
  m_application.runEnding();
  EXPECT_FALSE(m_application.allRunsEnded());
  CBackupOutward& job = addJob(m_local, "Documents");
  onEngineThread([&] {
    m_application.setRunningBackup(&job);
    m_application.updateRunningBackup(nullptr, &job);
    m_application.runNext();
  });
  EXPECT_TRUE(m_application.allRunsEnded());
  EXPECT_EQ(&job, m_application.runningBackup());
  EXPECT_EQ((std::vector<std::string>{"updateRunningBackup:job", "runNext"}), m_handBacks.m_calls);
}

TEST_F(EngineFeedbacksTest, OnlyOtherComputersJobsCountAsRunning) {
  CBackupOutward& local = addJob(m_local, "Local");
  CBackupOutward& other = addJob(m_list.m_externalComputers.addTail()->m_element.m_backupList, "Office");
  local.m_workState = work_working;
  EXPECT_FALSE(m_application.isAnyBackupRunning());
  for (int32_t state : {work_working, work_restart}) {
    other.m_workState = state;
    EXPECT_TRUE(m_application.isAnyBackupRunning()) << state;
  }
}

// Clearing a list's work asks the application feedback to stop everything; that inner call returns at
// once instead of clearing again (without the guard it would never end).
TEST_F(EngineFeedbacksTest, StopAllClearsEveryListAndAnInnerCallReturnsAtOnce) {
  CBackupList& office = m_list.m_externalComputers.addTail()->m_element.m_backupList;
  CBackupOutward& local = addJob(m_local, "Local");
  CBackupOutward& other = addJob(office, "Office");
  m_local.m_pApplicationFeedback = &m_application;
  office.m_pApplicationFeedback = &m_application;
  local.m_scheduledWork = schedule_backup;
  other.m_scheduledWork = schedule_verify;
  EXPECT_TRUE(m_application.stopAll());
  EXPECT_EQ(schedule_nothing, local.m_scheduledWork);
  EXPECT_EQ(schedule_nothing, other.m_scheduledWork);
  EXPECT_TRUE(local.m_runFeedback.m_stopRequest);
  EXPECT_TRUE(other.m_runFeedback.m_stopRequest);
  EXPECT_TRUE(m_port.calls().empty());
  // The guard is down again: a later stop clears again.
  other.m_scheduledWork = schedule_backup;
  EXPECT_TRUE(m_application.stopAll());
  EXPECT_EQ(schedule_nothing, other.m_scheduledWork);
}

TEST_F(EngineFeedbacksTest, KeychainMissingItemLeavesThePasswordAndStoredOnesAreFound) {
  testsupport::CRedirectedSystem system;
  TString password("untouched");
  EXPECT_FALSE(m_application.keychainPassword(TString("storage-1"), password));
  EXPECT_EQ("untouched", text(password));
  m_application.storeKeychainPassword(TString("storage-1"), TString("s3cr3t"));
  EXPECT_TRUE(m_application.keychainPassword(TString("storage-1"), password));
  EXPECT_EQ("s3cr3t", text(password));
  EXPECT_FALSE(m_application.keychainPassword(TString("storage-2"), password));
  EXPECT_EQ("s3cr3t", text(password));
}

// Hand-backs that find no window, or an application that terminates, are dropped; the questions
// answer "declined" and the log text waits for the window.
TEST_F(EngineFeedbacksTest, HandBacksWithoutWindowOrDuringTerminationAreDropped) {
  m_command.owner = nullptr;
  onEngineThread([this] {
    m_user.message(0, false, TString("kept"));
    m_user.updateInterface(TString("no window"));
  });
  TString taken;
  m_user.refreshed(taken);
  EXPECT_EQ("kept\n", text(taken));
  EXPECT_EQ((std::vector<std::string>{"updateTrayInterface:no window"}), m_handBacks.m_calls);

  int exits = 0;
  m_app.setExitFunction([&exits](int32_t) { ++exits; });
  m_app.terminate(nullptr);
  ASSERT_EQ(1, exits);
  const std::string answer = "never";
  m_handBacks.m_passwordAnswer = &answer;
  m_handBacks.m_calls.clear();
  TString password("before");
  bool ok = true;
  onEngineThread([&] {
    ok = m_application.requestStoragePassword(TString("/Volumes/store"), password);
    m_application.runNext();
    m_tray.updateInterface(TString("late"));
  });
  EXPECT_FALSE(ok);
  EXPECT_EQ("before", text(password));
  EXPECT_TRUE(m_handBacks.m_calls.empty());
}

TEST(EngineFeedbacksWithoutApplicationTest, NothingIsHandedAndQuestionsAreDeclined) {
  CGuiCommand command;
  CRecordingOwner owner;
  CRecordingHandBacks handBacks;
  command.owner = &owner;
  command.app = &handBacks;
  CUserFeedback user(&command);
  CUserApplicationFeedback application(&command);
  user.message(0, false, TString("line"));
  // Nothing could be posted, so the next report may try again.
  EXPECT_TRUE(user.mayPost());
  TString name("n"), password("p");
  EXPECT_FALSE(user.askAccess(TString("/share"), TString("text"), name, password));
  EXPECT_FALSE(application.requestStoragePassword(TString("/store"), password));
  EXPECT_EQ("p", text(password));
  application.runEnding();
  application.runNext();
  EXPECT_TRUE(application.allRunsEnded());
  EXPECT_FALSE(application.isAnyBackupRunning());
}

}  // namespace

namespace {

// The real engine backs a local folder up with the windowed feedbacks attached: its reports reach the
// owner view as throttled refreshes, its end reaches the hand-backs, and its thread is joined.
class EngineFeedbacksRunTest : public testsupport::EngineJobFixture {
 protected:
  ui::Application m_app;
  CGuiCommand m_command;
  CRecordingOwner m_owner;
  CRecordingHandBacks m_handBacks;
  CUserFeedback m_user{&m_command};
  CDPBackupList m_controller;
  CUserApplicationFeedback m_feedback{&m_command, &m_controller};
};

TEST_F(EngineFeedbacksRunTest, ABackupReportsThroughTheWindowedFeedbacks) {
  const uint32_t oldLevel = interfaceLogLevel.load();
  interfaceLogLevel = 9;
  m_command.owner = &m_owner;
  m_command.app = &m_handBacks;
  m_controller.m_pLocalList = &m_list;
  m_list.m_pApplicationFeedback = &m_feedback;
  job().m_pApplicationFeedback = &m_feedback;
  job().m_engine.m_pApplicationFeedback = &m_feedback;
  job().m_runFeedback.m_feedback = &m_user;
  job().m_scheduledWork = schedule_backup;
  job().m_initiator = TString("User");
  EErrorCode status;
  m_dispatcher.startScheduledWork(m_list, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // The owner view refreshes as a window does whenever it is asked, which lets the feedback post again.
  std::string log;
  const bool ended = runUntil(m_app, [&] {
    if (m_owner.m_showProgressCount > 0) {
      TString taken;
      m_user.refreshed(taken);
      log += text(taken);
    }
    return job().m_workState == work_nothing && m_feedback.allRunsEnded() &&
           std::find(m_handBacks.m_calls.begin(), m_handBacks.m_calls.end(), "runNext") != m_handBacks.m_calls.end();
  }, 120);
  interfaceLogLevel = oldLevel;
  ASSERT_TRUE(ended);
  m_feedback.joinEndedRuns();
  EXPECT_EQ(nullptr, job().m_pThread);
  EXPECT_TRUE(job().m_lastStatus.isSuccess()) << job().m_lastStatus.m_message.c_str();
  EXPECT_GE(m_owner.m_showProgressCount, 1);
  TString rest;
  m_user.refreshed(rest);
  log += text(rest);
  EXPECT_NE(std::string::npos, log.find('\n'));
  EXPECT_EQ(nullptr, m_feedback.runningBackup());
}

}  // namespace
