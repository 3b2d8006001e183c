/*
 * Checks the feedback that stands between a running job and an optional inner feedback. A message
 * goes to the job's log file, which the first line creates, to a collected text that is shortened
 * once it reaches 1 MiB, and on to the inner feedback. Other calls are passed on, kept, or both:
 * progress and events stay here, access questions go on, and backup information does both. Most
 * tests replace the home folder or the clock, so that file names, times and counts can be stated
 * exactly.
 */
#include "engine/kit/COutwardFeedback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FakeClock.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

// The tilde stands for the home folder, which CRedirectedSystem replaces during a test.
const char* const kJobLogs = "~/Library/Logs/Quorvel";

// Special characters in a job name become their hexadecimal code between underscores: the dot in
// Home.Docs is 0x2e, which gives Home_2e_Docs, and the slash in a/b is 0x2f, so it cannot act as a
// folder separator.
TEST(COutwardFeedback, FirstLineCreatesTheJobsLogNamedByTimeAndEscapedName) {
  struct SCase {
    const char* job;
    const char* file;
  };
  const SCase cases[] = {
      {"Home.Docs", "1700000123-Home_2e_Docs.log"}, {"a/b", "1700000123-a_2f_b.log"},
      {"c:d", "1700000123-c_3a_d.log"},            {"e\\f", "1700000123-e_5c_f.log"},
      {"g\"h", "1700000123-g_22_h.log"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.job);
    // Locals are destroyed in reverse order, so the redirected home, the clock, the name and the
    // schedule outlast the feedback that is given them.
    testsupport::CRedirectedSystem system;
    testsupport::CFakeClock clock(1700000123);
    TString name = c.job;
    CBackupSchedule schedule;
    {
      COutwardFeedback feedback(kJobLogs, &name, &schedule);
      EXPECT_STREQ("logs have not been created", feedback.m_log.m_path.c_str());
      feedback.message(0, false, "=== Backup started ===");
      clock.setWall(1700000999);  // later lines go to the same file
      feedback.messagef(1, "copy %s", "x");
      std::string folder = system.home() + "/Library/Logs/Quorvel";
      EXPECT_EQ(folder + "/" + c.file, feedback.m_log.m_path.c_str());
      EXPECT_STREQ("=== Backup started ===\ncopy x\n", feedback.m_logText.c_str());
    }
    // The feedback is gone by now, so this reads what remains on disk after it.
    std::string path = system.home() + "/Library/Logs/Quorvel/" + c.file, bytes;
    ASSERT_TRUE(testsupport::readFileBytes(path, bytes));
    EXPECT_EQ("=== Backup started ===\ncopy x\n", bytes);
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    // Only the owner may read or write the log.
    EXPECT_EQ(0600u, info.st_mode & 0777);
  }
}

TEST(COutwardFeedback, ALogThatCannotBeCreatedIsReportedBeforeEveryLineItLoses) {
  testsupport::CRedirectedSystem system;
  // A plain file in the place of the Library folder makes it impossible to create the folders
  // below it.
  ASSERT_TRUE(testsupport::writeFileBytes(system.home() + "/Library", "not a folder"));
  TString name = "Job";
  CBackupSchedule schedule;
  COutwardFeedback feedback(kJobLogs, &name, &schedule);
  testsupport::CRecordingFeedback inner;
  feedback.setInnerFeedback(&inner);
  feedback.message(1, false, "first line");
  feedback.message(0, true, "second line");
  auto messages = inner.messages();
  // Two lines give four messages: creating the log is tried again for each line, and its failure
  // is reported ahead of that line. The report carries 0 even when the line carries 1.
  ASSERT_EQ(4u, messages.size());
  EXPECT_EQ(0, messages[0].first);
  // rfind with position 0 can match just at the start, so this tests the beginning of the text and
  // leaves the system's error wording open.
  EXPECT_EQ(0u, messages[0].second.rfind("cannot create log,", 0)) << messages[0].second;
  EXPECT_EQ(1, messages[1].first);
  EXPECT_EQ("first line", messages[1].second);
  EXPECT_EQ(0u, messages[2].second.rfind("cannot create log,", 0));
  EXPECT_EQ("second line", messages[3].second);
  // The collected text holds the lines themselves and not the reports about the log.
  EXPECT_STREQ("first line\nsecond line\n", feedback.m_logText.c_str());
}

TEST(COutwardFeedback, AClockFailureLosesTheLineAndTheNextLineOpensTheLog) {
  testsupport::CRedirectedSystem system;
  testsupport::CFakeClock clock(1700000500);
  TString name = "Job";
  CBackupSchedule schedule;
  COutwardFeedback feedback(kJobLogs, &name, &schedule);
  // The file name begins with the wall time, so without a clock there is no name to create the log
  // under.
  clock.setWallFails(true);
  feedback.message(0, false, "lost");
  EXPECT_EQ(-1, feedback.m_log.m_handle);
  clock.setWallFails(false);
  feedback.message(0, false, "kept");
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(system.home() + "/Library/Logs/Quorvel/1700000500-Job.log", bytes));
  EXPECT_EQ("kept\n", bytes);
  // The line missing from the file is still in the collected text.
  EXPECT_STREQ("lost\nkept\n", feedback.m_logText.c_str());
}

TEST(COutwardFeedback, CollectedTextIsCutAtALineStartBehindItsFirstHalf) {
  // The note ends with the log's path, which here is the placeholder, as no log is created.
  const std::string note = "This log has been truncated. The full log is located in logs have not been created\n";
  // A text of `size` bytes: lines of 'a' with line ends before the given positions; tab marks a
  // position whose line begins with a tab.
  auto build = [](int size, std::vector<std::pair<int, bool>> starts, bool lineEnd = true) {
    // A position is the first byte of a line, so the line end goes one byte before it: for 600000
    // it is written at 599999.
    std::string text(size, 'a');
    for (auto& s : starts) {
      text[s.first - 1] = '\n';
      if (s.second) text[s.first] = '\t';
    }
    if (lineEnd) text[size - 1] = '\n';
    return text;
  };
  struct SCase {
    const char* name;
    std::string before;  // m_logText before the last line
    std::string expected;
    bool truncated;
  };
  // 400000 lies before the middle and must be passed over; 700000 shows that the first start
  // behind the middle is taken and not the last.
  std::string at600000 = build(1048576, {{400000, false}, {600000, false}, {700000, false}});
  std::string tabbed = build(1048576, {{560000, true}, {600000, false}});
  // With a line end at its end, this text would let tail begin a line of its own behind 524288.
  std::string noStart = build(1048576, {{400000, false}}, false);  // "tail" ends its last line
  // 1048570 bytes and the five of tail with its line end make 1048575, one less than 1 MiB.
  std::string small = build(1048570, {{600000, false}});
  const SCase cases[] = {
      {"cut at the first line start at or after 524288", at600000, note + at600000.substr(600000) + "tail\n", true},
      {"a line beginning with a tab is no line start", tabbed, note + tabbed.substr(600000) + "tail\n", true},
      {"no line start after 524288 leaves the text", noStart, noStart + "tail\n", false},
      {"below 1 MiB nothing is cut", small, small + "tail\n", false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    TString name = "Job";
    COutwardFeedback feedback("/nonexistent", &name, nullptr);
    feedback.m_log.m_suspended = true;
    feedback.m_logText = TString(c.before.c_str());
    feedback.message(0, false, "tail");
    EXPECT_EQ(c.expected.size(), static_cast<size_t>(feedback.m_logText.length()));
    // EXPECT_EQ would print two texts of up to 1 MiB on a failure; the sizes compared above give a
    // first hint instead.
    EXPECT_TRUE(c.expected == feedback.m_logText.c_str());
    EXPECT_EQ(c.truncated, feedback.m_truncated);
  }
}

// The feedback's own stop request comes first, then the inner feedback's answer, and without
// either the answer is no.
TEST(COutwardFeedback, StopRequestAnswersWithoutAskingTheInnerFeedback) {
  TString name = "Job";
  COutwardFeedback feedback("/nonexistent", &name, nullptr);
  EErrorCode status;
  // A no without an inner feedback must leave the status alone, so the earlier message has to
  // survive.
  status.setFailure("earlier");
  EXPECT_FALSE(feedback.checkStop(status));  // no inner feedback
  EXPECT_STREQ("earlier", status.m_message.c_str());

  testsupport::CRecordingFeedback inner;
  inner.stopFromQuestion(1);
  feedback.setInnerFeedback(&inner);
  EXPECT_TRUE(feedback.checkStop(status));  // passed on
  EXPECT_STREQ("stopped", status.m_message.c_str());
  EXPECT_EQ(1, inner.stopQuestions());

  feedback.m_stopRequest = true;
  status.clear();
  // Set beforehand to show that the stop replaces the whole status and does not keep an old
  // network mark.
  status.m_bNetwork = true;
  EXPECT_TRUE(feedback.checkStop(status));
  EXPECT_STREQ("stopped by user", status.m_message.c_str());
  EXPECT_EQ(0x10, status.m_level);
  EXPECT_FALSE(status.m_bNetwork);
  // Still 1: the request was answered here, without a second question to the inner feedback.
  EXPECT_EQ(1, inner.stopQuestions());
}

TEST(COutwardFeedback, ProgressCountsBytesItemsAndSpeedAndUpdateInterfaceResetsThem) {
  testsupport::CFakeClock clock(1700000000, 2000000);
  TString name = "Job";
  COutwardFeedback feedback("/nonexistent", &name, nullptr);
  feedback.m_log.m_suspended = true;
  EXPECT_EQ(-1, feedback.m_storedSize);
  EXPECT_FALSE(feedback.m_truncated);
  EXPECT_EQ(-1, feedback.m_processed);

  // With a total of 1000, the per mille value equals the number of bytes, which keeps the checks
  // below easy to follow.
  feedback.resetProgress(1000);
  // The count starts at -1 for nothing counted yet; adding to that directly would give 99 and not
  // 100.
  feedback.progress("a.txt", 100, 0);  // the first count adds from 0
  EXPECT_EQ(100, feedback.m_processed);
  EXPECT_EQ(100, feedback.m_permille);
  EXPECT_EQ(100, feedback.m_speed.m_bytes[0]);
  feedback.progress("", -1, 0);  // no bytes: the item stays
  EXPECT_STREQ("a.txt", feedback.m_item.c_str());
  feedback.progress("b.txt", 400, 1);  // counts for progress, not for speed
  EXPECT_EQ(500, feedback.m_processed);
  EXPECT_EQ(500, feedback.m_permille);
  EXPECT_EQ(100, feedback.m_speed.m_bytes[0]);
  EXPECT_STREQ("b.txt", feedback.m_item.c_str());

  feedback.message(0, false, "line");
  // Starts the counting over at 0, not at -1, and clears the item. The collected text and the
  // lines waiting for takeMessages are kept.
  feedback.updateInterface("state");
  EXPECT_EQ(0, feedback.m_processed);
  EXPECT_EQ(0, feedback.m_permille);
  EXPECT_TRUE(feedback.m_item.isEmpty());
  EXPECT_STREQ("line\n", feedback.m_logText.c_str());
  TString taken;
  feedback.takeMessages(taken);
  EXPECT_STREQ("line\n", taken.c_str());
}

TEST(COutwardFeedback, ConsistencyEventsGoToTheScheduleWithTheLogPath) {
  testsupport::CRedirectedSystem system;
  testsupport::CFakeClock clock(1700000042);
  TString name = "Job";
  CBackupSchedule schedule;
  COutwardFeedback feedback(kJobLogs, &name, &schedule);
  // The log has a path only after a line was written, and the event below is to carry that path.
  feedback.message(0, false, "open the log");
  feedback.addEvent("word", "node file broken");
  ASSERT_EQ(1u, schedule.m_events.count());
  const SBackupEvent& event = schedule.m_events.head()->m_element;
  EXPECT_EQ(1700000042, event.m_time);
  EXPECT_STREQ("node file broken", event.m_error.c_str());
  EXPECT_EQ(system.home() + "/Library/Logs/Quorvel/1700000042-Job.log", event.m_logPath.c_str());
  EXPECT_TRUE(event.m_consistencyProblem);
  EXPECT_FALSE(event.m_verification);
}

}  // namespace

namespace {

TEST(COutwardFeedback, LinesFromManyThreadsReachTheOneLogFileWhole) {
  testsupport::CRedirectedSystem system;
  testsupport::CFakeClock clock(1700000777);
  TString name = "Job";
  CBackupSchedule schedule;
  COutwardFeedback feedback(kJobLogs, &name, &schedule);
  // Creates the log before the threads start, so they write to a file that is already open.
  feedback.message(0, false, "start");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run; feedback is captured
    // by reference and must live until the joins below.
    threads.emplace_back([&feedback, t] {
      for (int i = 0; i < 50; ++i) feedback.messagef(1, "thread %i line %i", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(system.home() + "/Library/Logs/Quorvel/1700000777-Job.log", bytes));
  // The order of the threads is not fixed, so the file is compared with the collected text: both
  // must have received the lines in the same order.
  EXPECT_EQ(std::string(feedback.m_logText.c_str()), bytes);
  // One start line and 4 times 50 thread lines; a torn or lost line end would change the count.
  EXPECT_EQ(201, std::count(bytes.begin(), bytes.end(), '\n'));
}

}  // namespace

namespace {

// Records which slots reached it.
struct SSlotFeedback : COperationFeedback {
  bool askAccess(const TString&, const TString&, TString& user, TString&) override {
    calls.push_back("askAccess");
    user = "u";
    return true;
  }
  void updateAccessParam(const TString&, const TString&, const TString&) override { calls.push_back("updateAccessParam"); }
  int64_t reservedOperation13(int64_t a, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t g) override {
    calls.push_back("reserved13");
    // Uses the first and the last argument, so 1 and 7 give 8 only if both arrive in their places.
    return a + g;
  }
  int64_t reservedOperation14(int64_t a, int64_t, int64_t, int64_t, int64_t e) override {
    calls.push_back("reserved14");
    // 1 times 5 gives 5, which likewise depends on the first and the last argument.
    return a * e;
  }
  void resetProgress(uint64_t) override { calls.push_back("resetProgress"); }
  void setProgressValue(uint64_t) override { calls.push_back("setProgressValue"); }
  void addEvent(const TString&, const TString&) override { calls.push_back("addEvent"); }
  void updateInterface(const TString&) override { calls.push_back("updateInterface"); }
  void backupInfoProvided(bool, const array<int64_t>&, const array<int64_t>&, const TString&, int64_t, int64_t) override {
    calls.push_back("backupInfoProvided");
  }
  std::vector<std::string> calls;
};

// The list of recorded calls is the proof: slots that are passed on appear in it in call order,
// and those kept by the outward feedback must be missing.
TEST(COutwardFeedback, SlotsArePassedOnOrKeptAsTheirTableSays) {
  TString name = "Job";
  COutwardFeedback feedback("/nonexistent", &name, nullptr);
  TString user, password;
  // Without an inner feedback the answers are false and 0.
  EXPECT_FALSE(feedback.askAccess("/p", "prompt", user, password));
  EXPECT_EQ(0, feedback.reservedOperation13(1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(0, feedback.reservedOperation14(1, 2, 3, 4, 5));

  SSlotFeedback inner;
  feedback.setInnerFeedback(&inner);
  EXPECT_TRUE(feedback.askAccess("/p", "prompt", user, password));
  EXPECT_STREQ("u", user.c_str());
  feedback.updateAccessParam("/p", "u", "pw");
  EXPECT_EQ(8, feedback.reservedOperation13(1, 2, 3, 4, 5, 6, 7));
  EXPECT_EQ(5, feedback.reservedOperation14(1, 2, 3, 4, 5));
  feedback.resetProgress(10);   // kept
  feedback.setProgressValue(3); // kept
  EXPECT_EQ(3, feedback.m_progress.m_base);
  feedback.addEvent("w", "e");  // kept (no schedule here)
  feedback.updateInterface("r");
  array<int64_t> times, generations;
  times.add(1700000000);
  generations.add(4);
  // Both kept and passed on: the inner feedback records the call, and the size and generations are
  // read back from the outward one.
  feedback.backupInfoProvided(true, times, generations, "", 1234, 1700000000);
  EXPECT_EQ((std::vector<std::string>{"askAccess", "updateAccessParam", "reserved13", "reserved14", "updateInterface",
                                      "backupInfoProvided"}),
            inner.calls);
  // The total set by resetProgress outlives updateInterface, although the base does not.
  EXPECT_EQ(10, feedback.m_progress.m_total);
  EXPECT_EQ(0, feedback.m_progress.m_base);  // updateInterface starts the count over
  EXPECT_EQ(1234, feedback.m_storedSize);
  EXPECT_EQ(4, feedback.m_generations[0]);
  EXPECT_TRUE(feedback.m_device.isEmpty());
}

}  // namespace

namespace {

TEST(COutwardFeedbackGenerations, CopyHandsOverTheLastInformation) {
  testsupport::CRedirectedSystem redirect;
  const TString name("job");
  COutwardFeedback feedback(TString("~/Library/Logs/Quorvel"), &name, nullptr);
  // The outputs start with values that a correct copy has to overwrite, so stale contents cannot
  // pass for an answer.
  bool available = true;
  array<int64_t> times, generations;
  times.add(99);
  int64_t size = 0, last = 0;
  // Before any information arrived, the copy reports nothing available, empties the arrays and
  // gives -1 as the last time.
  feedback.copyGenerations(available, times, generations, size, last);
  EXPECT_FALSE(available);
  EXPECT_EQ(0u, times.count());
  EXPECT_EQ(0u, generations.count());
  EXPECT_EQ(-1, last);

  array<int64_t> sourceTimes, sourceGenerations;
  sourceTimes.add(1700000000);
  sourceTimes.add(1690000000);
  sourceGenerations.add(2);
  sourceGenerations.add(1);
  feedback.backupInfoProvided(true, sourceTimes, sourceGenerations, TString("Device: x"), 4096, 1700000000);
  feedback.copyGenerations(available, times, generations, size, last);
  EXPECT_TRUE(available);
  // An assertion ends the test here, before an index is read from an array that is too short.
  ASSERT_EQ(2u, times.count());
  EXPECT_EQ(1690000000, times[1]);
  ASSERT_EQ(2u, generations.count());
  EXPECT_EQ(2, generations[0]);
  EXPECT_EQ(4096, size);
  EXPECT_EQ(1700000000, last);
}

}  // namespace
