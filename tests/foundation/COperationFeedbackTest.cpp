/*
 * Checks the callbacks through which an operation reports messages and progress, asks whether to
 * stop and asks for credentials. A recording subclass shows that the formatting helpers end in one
 * call of the plain virtual methods. The base class is then checked to do nothing and leave its
 * arguments alone, and CSystemConsoleFeedback to stop on request and send error lines to the
 * system log, which the test captures through a hook.
 */
#include "foundation/COperationFeedback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/CSystemConsoleFeedback.h"
#include "platform/systemlog.h"

namespace {

// Overrides only the two plain methods, so whatever messagef and progressf produce has to arrive
// here. The text is copied into std::string, so an entry stays valid after the call returns.
struct SRecordingFeedback : COperationFeedback {
  struct SMessage {
    int level;
    bool error;
    std::string text;
  };
  struct SProgress {
    std::string item;
    int64_t bytes;
    int flags;
  };
  void message(const int& level, bool error, const TString& text) override {
    messages.push_back({level, error, text.c_str()});
  }
  void progress(const TString& item, int64_t bytes, const int& flags) override {
    progresses.push_back({item.c_str(), bytes, flags});
  }
  std::vector<SMessage> messages;
  std::vector<SProgress> progresses;
};

TEST(COperationFeedback, MessagefAndProgressfMakeExactlyOneCallWithTheFormattedText) {
  SRecordingFeedback feedback;
  feedback.messagef(0, "item %s already exists - remove", "/a/b");
  feedback.messagef(2, "retry in %i sec(s)", 4);
  ASSERT_EQ(2u, feedback.messages.size());
  EXPECT_EQ(0, feedback.messages[0].level);
  EXPECT_FALSE(feedback.messages[0].error);
  EXPECT_EQ("item /a/b already exists - remove", feedback.messages[0].text);
  EXPECT_EQ(2, feedback.messages[1].level);
  EXPECT_EQ("retry in 4 sec(s)", feedback.messages[1].text);

  // The byte count stands between the format and its arguments: 10 is the count and "x.txt" fills
  // the %s.
  feedback.progressf("copy %s", 10, "x.txt");
  feedback.progressf("%s", -1, std::string(3000, 'l').c_str());
  ASSERT_EQ(2u, feedback.progresses.size());
  EXPECT_EQ("copy x.txt", feedback.progresses[0].item);
  EXPECT_EQ(10, feedback.progresses[0].bytes);
  EXPECT_EQ(0, feedback.progresses[0].flags);
  // A 3000-character argument must come through whole, so the formatted text may not be cut to a
  // smaller fixed buffer.
  EXPECT_EQ(3000u, feedback.progresses[1].item.size());
  EXPECT_EQ(-1, feedback.progresses[1].bytes);
}

TEST(COperationFeedback, DefaultsNeverStopAndNeverObtainCredentials) {
  for (COperationFeedback* feedback : {&g_defaultFeedback, static_cast<COperationFeedback*>(new COperationFeedback)}) {
    EErrorCode status;
    status.setFailure("earlier");
    // Answering false must also leave the status as it was, so an earlier failure survives the
    // question.
    EXPECT_FALSE(feedback->checkStop(status));
    EXPECT_STREQ("earlier", status.m_message.c_str());
    EXPECT_EQ(2, status.m_level);
    TString user = "u", password = "p", text = "t";
    EXPECT_FALSE(feedback->askAccess("/path", "prompt", user, password));
    EXPECT_STREQ("u", user.c_str());
    feedback->takeMessages(text);
    EXPECT_STREQ("t", text.c_str());
    EXPECT_EQ(0, feedback->reservedOperation13(1, 2, 3, 4, 5, 6, 7));
    EXPECT_EQ(0, feedback->reservedOperation14(1, 2, 3, 4, 5));
    feedback->messagef(0, "nothing %s", "happens");
    feedback->progressf("nothing", 5);
    // Only the second object came from new; the global one must outlive this test.
    if (feedback != &g_defaultFeedback) delete feedback;
  }
}

std::vector<std::string> g_logged;
// Installed as the log hook below; it copies each line, so the comparison can wait until the hook
// is removed.
void recordLine(const char* text) { g_logged.push_back(text); }

TEST(CSystemConsoleFeedback, StopsOnlyWhenAskedAndLogsOnlyErrorLines) {
  CSystemConsoleFeedback feedback;
  EErrorCode status;
  status.setFailure("earlier");
  EXPECT_FALSE(feedback.checkStop(status));
  EXPECT_STREQ("earlier", status.m_message.c_str());
  feedback.m_bStop = true;
  status.clear();
  // Set beforehand to show that a stop replaces the whole status and does not just add its message
  // to it.
  status.m_bNetwork = true;
  EXPECT_TRUE(feedback.checkStop(status));
  EXPECT_STREQ("stopped by CSystemConsoleFeedback", status.m_message.c_str());
  EXPECT_EQ(2, status.m_level);
  EXPECT_FALSE(status.m_bNetwork);

  g_logged.clear();
  platform::setSystemLogHook(recordLine);
  feedback.message(0, false, "an ordinary line");
  feedback.message(0, true, "disk gone");
  feedback.message(0, true, "caf\xc3\xa9");
  feedback.message(0, true, "broken \xc3(");  // not UTF-8: nothing is written
  feedback.messagef(0, "formatted %i", 1);   // messagef lines are never errors
  // Removed before the comparison, so nothing logged later by other tests lands in g_logged.
  platform::setSystemLogHook(nullptr);
  EXPECT_EQ((std::vector<std::string>{"ERROR: disk gone", "ERROR: caf\xc3\xa9"}), g_logged);
}

}  // namespace
