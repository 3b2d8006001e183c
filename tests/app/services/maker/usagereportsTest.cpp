// Usage reports: the report store's queue and sender against the maker's stand-in over TLS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/controller/CSubmitReport.h"
#include "engine/records/CComputer.h"
#include "filesystem/CAppSettings.h"
#include "tests/support/DaemonMakerServer.h"
#include "tests/support/WaitFor.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempFolder.h"

using testsupport::CMakerServerStandIn;

namespace {

class UsageReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CComputer::resetInstance();
    std::string reason;
    ASSERT_TRUE(m_server.start(reason)) << reason;
    m_store.m_pappSettings = &m_settings;
    m_store.m_makerHost = m_server.host();
    m_store.m_makerTimeout = 5;
  }
  void TearDown() override { CComputer::resetInstance(); }

  std::vector<std::string> sent() {
    std::vector<std::string> texts;
    for (const auto& one : m_server.texts()) texts.push_back(one.text);
    return texts;
  }

  testsupport::CRedirectedSystem m_system;
  CMakerServerStandIn m_server;
  CAppSettings m_settings;
  CSubmitReport m_store;
};

TEST_F(UsageReportsTest, TextsArriveInCallOrderWithoutLogins) {
  m_store.addUserAction("addbackup %s", "my \"quoted\" job");
  m_store.addUserAction("storage=%s", "smb://user:secret@server/share");
  m_store.addUserAction("backup");
  ASSERT_TRUE(m_server.waitForTexts(3));
  EXPECT_EQ((std::vector<std::string>{"userAction=\"addbackup my \"quoted\" job\"",
                                      "userAction=\"storage=smb://server/share\"", "userAction=\"backup\""}),
            sent());
  EXPECT_EQ(3, m_store.m_userActionCount);
}

TEST_F(UsageReportsTest, TheLimitAndTheProgrammeSwitch) {
  m_store.m_userActionCount = 999;
  m_store.addUserAction("one more");
  m_store.addUserAction("only counted");
  EXPECT_EQ(1001, m_store.m_userActionCount);
  ASSERT_TRUE(m_server.waitForTexts(1));
  // The sender reads the switch until it ends: it is changed once the sender is done.
  ASSERT_TRUE(testsupport::waitFor([&] { return !m_store.userActionSenderRunning(); }));

  m_store.m_userActionCount = 0;
  m_settings.m_checkImprovmentProgram = false;
  m_store.addUserAction("programme off");
  EXPECT_EQ(0, m_store.m_userActionCount);
  m_settings.m_checkImprovmentProgram = true;
  m_store.addUserAction("programme on");
  ASSERT_TRUE(m_server.waitForTexts(2));
  m_store.stopSenders();
  EXPECT_EQ((std::vector<std::string>{"userAction=\"one more\"", "userAction=\"programme on\""}), sent());
}

// The preferences window turns the programme off and on while the sender runs (no lock of the store
// between them): a sender that sees it off ends and leaves its texts queued, and the next action with
// the programme on sends every waiting text, in call order.
TEST_F(UsageReportsTest, TheSwitchChangesWhileTheSenderRuns) {
  constexpr int kQueued = 8;
  for (int i = 0; i < kQueued; ++i) m_store.addUserAction("action %d", i);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < until) {
    for (int flip = 0; flip < 1000; ++flip) m_settings.setImprovementProgramme(flip % 2 == 1);
    ended = !m_store.userActionSenderRunning();
  }
  ASSERT_TRUE(ended) << "the sender still ran after 60 s; " << m_server.texts().size() << " texts arrived";
  m_settings.setImprovementProgramme(true);
  m_store.addUserAction("last");
  ASSERT_TRUE(m_server.waitForTexts(kQueued + 1, 60000)) << m_server.texts().size() << " texts arrived";
  m_store.stopSenders();
  std::vector<std::string> expected;
  for (int i = 0; i < kQueued; ++i) expected.push_back("userAction=\"action " + std::to_string(i) + "\"");
  expected.push_back("userAction=\"last\"");
  EXPECT_EQ(expected, sent());
}

TEST_F(UsageReportsTest, ManyThreadsLoseAndDoubleNothing) {
  constexpr int kThreads = 4, kEach = 6;
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t)
    callers.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) m_store.addUserAction("t%i n%i", t, i);
    });
  for (auto& caller : callers) caller.join();
  ASSERT_TRUE(m_server.waitForTexts(kThreads * kEach, 60000));
  m_store.stopSenders();
  std::vector<std::string> texts = sent();
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), texts.size());
  for (int t = 0; t < kThreads; ++t) {
    int next = 0;  // each caller's texts in its own order
    for (const auto& text : texts) {
      if (text.rfind("userAction=\"t" + std::to_string(t) + " ", 0) == 0) {
        EXPECT_EQ("userAction=\"t" + std::to_string(t) + " n" + std::to_string(next++) + "\"", text);
      }
    }
    EXPECT_EQ(kEach, next);
  }
}

TEST_F(UsageReportsTest, AnUnreachableServerDropsTheTexts) {
  m_store.m_makerHost = "127.0.0.1:" + std::to_string(testsupport::unusedLoopbackPort());
  for (const char* text : {"a", "b", "c"}) m_store.addUserAction("%s", text);
  for (int i = 0; i < 3000 && m_store.userActionSenderRunning(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(m_store.userActionSenderRunning());
  EXPECT_EQ(0u, m_store.queuedUserActions());
  EXPECT_EQ(3, m_store.m_userActionCount);
  EXPECT_TRUE(m_server.texts().empty());
}

}  // namespace
