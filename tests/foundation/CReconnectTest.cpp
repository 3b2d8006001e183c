/*
 * Checks CReconnect, which decides how often a failed operation is tried again. The first half
 * feeds it attempt counts by category and reads back the allowed maximum, which starts at 4 and is
 * estimated anew from the recorded history once an attempt number reaches it. The second half runs
 * its retry loop on an operation that fails a set number of times, with SReconnectAttempt
 * supplying options and callbacks. Waits go to a fake clock, so their lengths can be checked
 * exactly.
 */
#include "foundation/CReconnect.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/COperationFeedback.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RecordingFeedback.h"

namespace {

// Keeps every message the policy reports.
class CMessages : public COperationFeedback {
 public:
  // The error flag is dropped; the tests compare only level and text.
  void message(const int& level, bool, const TString& text) override { m_messages.emplace_back(level, text.c_str()); }
  std::vector<std::pair<int, std::string>> m_messages;
};

}  // namespace

TEST(CReconnect, EstimateFollowsTheMeanNumberOfAttempts) {
  // Each histogram's mean number of attempts (slot i counts successes after i failed attempts).
  struct Case {
    const char* mean;
    // Slot and count pairs; a slot that is not listed stays 0. Slot i weighs i + 1 attempts, so
    // {0, 99}, {1, 1} gives (99 * 1 + 1 * 2) / 100 = 1.01. The last case puts the largest uint32_t
    // count in slot 99, where the weighted sum no longer fits 32 bits.
    std::vector<std::pair<int, uint32_t>> counts;
    // The expected values run from 4, which also answers an empty histogram, up to 100.
    int32_t expected;
  } cases[] = {
      {"empty", {}, 4},
      {"1", {{0, 10}}, 4},
      {"1.001", {{0, 999}, {1, 1}}, 4},
      {"1.01", {{0, 99}, {1, 1}}, 6},
      {"1.1", {{0, 9}, {1, 1}}, 10},
      {"1.5", {{0, 1}, {1, 1}}, 22},
      {"2", {{1, 3}}, 35},
      {"3", {{2, 1}}, 59},
      {"4", {{3, 7}}, 83},
      {"5", {{4, 1}}, 100},
      {"50", {{49, 2}}, 100},
      {"100", {{99, 0xFFFFFFFF}}, 100},
  };
  CReconnect policy;
  for (const Case& c : cases) {
    // Zeroed for each case, so counts of the case before do not shift the mean.
    uint32_t histogram[CReconnect::kSlots] = {};
    for (auto& [slot, count] : c.counts) histogram[slot] = count;
    EXPECT_EQ(policy.estimateAttempts(histogram), c.expected) << "mean " << c.mean;
  }
}

TEST(CReconnect, ANewPolicyAllowsFourAttemptsInEveryCategory) {
  CReconnect policy;
  CMessages feedback;
  for (uint32_t category = 0; category < 7; ++category) {
    // Attempts 0 to 3 lie below the maximum of 4, so no estimate is made and nothing is reported.
    for (int32_t attempt = 0; attempt < 4; ++attempt)
      EXPECT_EQ(policy.maxReconnectAttempts(attempt, category, &feedback), 4);
  }
  EXPECT_TRUE(feedback.m_messages.empty());
}

TEST(CReconnect, UsingUpTheMaximumEstimatesAndReportsIt) {
  CReconnect policy;
  CMessages feedback;
  for (int i = 0; i < 10; ++i) policy.recordAttempts(reconnect_upload, 0);
  // Attempt 4 reaches the maximum and triggers the estimate. Ten first-try successes have a mean
  // of 1, which gives 4 again, and the report is made even though the number did not change.
  EXPECT_EQ(policy.maxReconnectAttempts(4, reconnect_upload, &feedback), 4);
  ASSERT_EQ(feedback.m_messages.size(), 1u);
  EXPECT_EQ(feedback.m_messages[0].first, 2);
  EXPECT_EQ(feedback.m_messages[0].second, "maximum reconnect attemps for upload is 4");

  // One success at the first try and one at the second: the next estimate allows 22.
  policy.recordAttempts(reconnect_download, 0);
  policy.recordAttempts(reconnect_download, 1);
  // The history already has a mean of (1 + 2) / 2 = 1.5, but attempt 3 is below the current
  // maximum, so the old 4 still stands; the next call, with 4, moves it to 22.
  EXPECT_EQ(policy.maxReconnectAttempts(3, reconnect_download, &feedback), 4);
  EXPECT_EQ(policy.maxReconnectAttempts(4, reconnect_download, &feedback), 22);
  EXPECT_EQ(feedback.m_messages.back().second, "maximum reconnect attemps for download is 22");
  // Until it is used up again, the new maximum stands without a report.
  EXPECT_EQ(policy.maxReconnectAttempts(21, reconnect_download, nullptr), 22);
  EXPECT_EQ(feedback.m_messages.size(), 2u);

  // reset forgets everything.
  policy.reset();
  // With the old history this would answer 22; 4 is the estimate for an empty one.
  EXPECT_EQ(policy.maxReconnectAttempts(4, reconnect_download, nullptr), 4);
}

TEST(CReconnect, ABadRecentRunOutweighsALongGoodHistory) {
  CReconnect policy;
  for (int i = 0; i < 1000; ++i) policy.recordAttempts(reconnect_command, 0);
  // The histogram's mean is 1.18 (estimate 13); the ring of the last 100 holds only third tries (59).
  for (int i = 0; i < 100; ++i) policy.recordAttempts(reconnect_command, 2);
  // Two means compete here: (1000 * 1 + 100 * 3) / 1100 = 1.18 over everything and 3 over the last
  // 100. The larger estimate must win, or a storage that has just turned bad would be given up too
  // early.
  EXPECT_EQ(policy.maxReconnectAttempts(4, reconnect_command, nullptr), 59);
}

TEST(CReconnect, SuccessesBeyondTheTablesShareTheLastSlot) {
  CReconnect policy;
  policy.recordAttempts(reconnect_verify, 100);
  policy.recordAttempts(reconnect_verify, 150);
  policy.recordAttempts(reconnect_verify, -3);
  policy.recordAttempts(7, 1);  // not a category: recorded nowhere
  // Slots 99, 99 and 0: a mean of 67 attempts.
  EXPECT_EQ(policy.maxReconnectAttempts(4, reconnect_verify, nullptr), 100);
  EXPECT_EQ(policy.maxReconnectAttempts(99, reconnect_verify, nullptr), 100);
  EXPECT_EQ(policy.maxReconnectAttempts(100, reconnect_verify, nullptr), 100);
  // An unknown category has no history, so even an attempt past the maximum gets the initial 4.
  EXPECT_EQ(policy.maxReconnectAttempts(5, 7, nullptr), 4);
}

TEST(CReconnect, DisabledRetriesAnswerOneWithoutAReport) {
  CReconnect policy;
  CMessages feedback;
  policy.disableRetries();
  for (uint32_t category = 0; category < 7; ++category) {
    EXPECT_EQ(policy.maxReconnectAttempts(0, category, &feedback), 1);
    // Attempt 50 is far past the maximum of 1, yet this causes neither an estimate nor a message.
    EXPECT_EQ(policy.maxReconnectAttempts(50, category, &feedback), 1);
  }
  EXPECT_TRUE(feedback.m_messages.empty());
}

TEST(CReconnect, CategoryNames) {
  const char* names[] = {"upload", "download", "command", "check", "verify", "reupload", "retransact", "error", "error"};
  // Index 8 is swapped for the largest uint32_t, so both the first number past the categories and
  // the last possible one must give "error".
  for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(CReconnect::categoryName(i == 8 ? 0xFFFFFFFF : i), names[i]) << i;
}

// ---- the retry helper -----------------------------------------------------------------------------

namespace {

// An operation that fails `failures` times with the given flags, then succeeds.
struct SFlakyOperation {
  int failures = 0;
  bool network = false, relogin = false, noRetry = false, stopped = false;
  int calls = 0;
  void operator()(EErrorCode& status) {
    // The count goes up on every call, successful or not. With failures = 1, the first call
    // compares 0 >= 1 and fails, the second compares 1 >= 1 and succeeds, leaving calls at 2.
    if (calls++ >= failures) {
      status.clear();
      return;
    }
    status.setFailure("cannot reach the storage");
    status.m_bNetwork = network;
    status.m_bRelogin = relogin;
    status.m_bNoRetry = noRetry;
    // Added after setFailure, which sets the level itself; the stop bit then stands beside the
    // failure level.
    if (stopped) status.m_level |= EErrorCode::levelStopped;
  }
};

}  // namespace

TEST(CReconnectRetry, WhichFailuresAreRetried) {
  struct SCase {
    const char* name;
    // The first four go to the operation's flags in this order, while anyFailure is an option of
    // the step. The no-retry case shows that its flag beats both the network flag and anyFailure.
    bool network, relogin, noRetry, stopped, anyFailure;
    bool retried;
  } cases[] = {
      {"network", true, false, false, false, false, true},
      {"relogin", false, true, false, false, false, true},
      {"no flag", false, false, false, false, false, false},
      {"no flag, retried without the network flag", false, false, false, false, true, true},
      {"no-retry flag", true, false, true, false, true, false},
      {"a stop", false, false, false, true, true, false},
  };
  for (const SCase& c : cases) {
    testsupport::CFakeClock clock;
    CReconnect policy;
    policy.setTimeSource(&clock);
    SFlakyOperation operation{1, c.network, c.relogin, c.noRetry, c.stopped};
    SReconnectAttempt step;
    step.anyFailure = c.anyFailure;
    EErrorCode status;
    // std::ref keeps the loop working on this very object; with a copy, operation.calls would
    // still be 0 below.
    const EReconnectDecision decision = policy.retry(step, std::ref(operation), status);
    EXPECT_EQ(decision, c.retried ? reconnect_again : reconnect_fail) << c.name;
    EXPECT_EQ(status.isSuccess(), c.retried) << c.name;
    EXPECT_EQ(operation.calls, c.retried ? 2 : 1) << c.name;
    if (!c.retried) {
      EXPECT_EQ(status.m_message, "cannot reach the storage") << c.name;
    }
  }
}

TEST(CReconnectRetry, WaitsOnItsTimeSourceAndRecordsTheAttempts) {
  testsupport::CFakeClock clock;
  CReconnect policy;
  policy.setTimeSource(&clock);
  SFlakyOperation operation{3, true};
  std::vector<int32_t> announced;
  int dropped = 0;
  SReconnectAttempt step;
  step.dropConnection = [&] { ++dropped; };
  step.announce = [&](const EErrorCode&, int32_t, int32_t, int32_t seconds) { announced.push_back(seconds); };
  EErrorCode status;
  EXPECT_EQ(policy.retry(step, std::ref(operation), status), reconnect_again);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(operation.calls, 4);
  // Once for each failed attempt that is followed by a retry, not for the success at the end.
  EXPECT_EQ(dropped, 3);
  EXPECT_EQ(announced, (std::vector<int32_t>{0, 2, 4}));
  // The first retry at once, then 2 and 4 seconds with up to 2 of jitter, in one-second sleeps.
  for (int64_t slept : clock.sleepsMilliseconds()) EXPECT_EQ(slept, 1000);
  // The announced seconds leave the jitter out: 0 + 2 + 4 = 6 is the least, and up to 2 more on
  // each of the two real waits makes 10 the most.
  EXPECT_GE(clock.totalSeconds(), 6);
  EXPECT_LE(clock.totalSeconds(), 10);
  // The success after three failed attempts was recorded: with that history alone, 83 attempts.
  EXPECT_EQ(policy.maxReconnectAttempts(4, reconnect_command, nullptr), 83);
}

TEST(CReconnectRetry, GivesUpAfterTheMaximumAndStopsOnAStop) {
  testsupport::CFakeClock clock;
  CReconnect policy;
  policy.setTimeSource(&clock);
  SFlakyOperation always{1000, true};
  int gaveUp = 0;
  SReconnectAttempt step;
  step.giveUp = [&](const EErrorCode&, int32_t maximum) {
    ++gaveUp;
    EXPECT_EQ(maximum, 4);
  };
  EErrorCode status;
  EXPECT_EQ(policy.retry(step, std::ref(always), status), reconnect_fail);
  // One first call and four retries.
  EXPECT_EQ(always.calls, 5);
  EXPECT_EQ(gaveUp, 1);
  // The operation left this flag false, so it is the loop that sets it on giving up, which keeps
  // an enclosing loop from retrying the same failure by default.
  EXPECT_TRUE(status.m_bNoRetry);

  // A stop asked during a wait ends the operation with the stop.
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(1);
  SFlakyOperation twice{2, true};
  SReconnectAttempt stopping;
  stopping.feedback = &feedback;
  EXPECT_EQ(policy.retry(stopping, std::ref(twice), status), reconnect_stopped);
  EXPECT_EQ(status.m_message, "stopped");
  // The first retry starts at once, so the stop is only met in the wait before the second one,
  // after two calls.
  EXPECT_EQ(twice.calls, 2);
}

TEST(CReconnectRetry, OptionsOfLoopsAroundWholeOperations) {
  testsupport::CFakeClock clock;
  CReconnect policy;
  policy.setTimeSource(&clock);
  EErrorCode status;

  // A failure whose own retries ran out is tried again; giving up leaves the flag as it was.
  SFlakyOperation exhausted{1000, false, false, true};
  SReconnectAttempt around;
  around.anyFailure = true;
  // Without this option the no-retry flag on the failure would end the loop after the first call,
  // as the table of cases above shows.
  around.aroundRetries = true;
  EXPECT_EQ(policy.retry(around, std::ref(exhausted), status), reconnect_fail);
  EXPECT_EQ(exhausted.calls, 5);
  EXPECT_TRUE(status.m_bNoRetry);
  SFlakyOperation plain{1000, false};
  EXPECT_EQ(policy.retry(around, std::ref(plain), status), reconnect_fail);
  // Here the flag stays false after giving up, unlike in a loop without aroundRetries.
  EXPECT_FALSE(status.m_bNoRetry);

  // The wait before every retry, counted from the attempt about to start; the step's own source.
  testsupport::CFakeClock stepClock;
  SFlakyOperation twice{2, true};
  std::vector<int32_t> announced;
  SReconnectAttempt every;
  every.waitEveryRetry = true;
  // Takes the place of the policy's own time source for this call only.
  every.time = &stepClock;
  every.announce = [&](const EErrorCode&, int32_t, int32_t, int32_t seconds) { announced.push_back(seconds); };
  // The loops above have slept on this clock; it has to be empty for the check that this step does
  // not use it.
  clock.clear();
  EXPECT_EQ(policy.retry(every, std::ref(twice), status), reconnect_again);
  // No zero at the front: with waitEveryRetry the first retry already waits 2 seconds.
  EXPECT_EQ(announced, (std::vector<int32_t>{2, 4}));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_GE(stepClock.totalSeconds(), 6);
  EXPECT_LE(stepClock.totalSeconds(), 10);

  // The stop question before the first announcement: nothing is announced, nothing retried.
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(1);
  SFlakyOperation once{1, true};
  int announcements = 0;
  SReconnectAttempt first;
  first.feedback = &feedback;
  // Moves the stop question ahead of the announcement, so a stopped user is not told of a retry
  // that will not happen.
  first.stopBeforeAnnounce = true;
  first.announce = [&](const EErrorCode&, int32_t, int32_t, int32_t) { ++announcements; };
  EXPECT_EQ(policy.retry(first, std::ref(once), status), reconnect_stopped);
  EXPECT_EQ(status.m_message, "stopped");
  EXPECT_EQ(announcements, 0);
  EXPECT_EQ(once.calls, 1);

  // The caller's step between attempts runs after the announcement; its failure ends the loop.
  SFlakyOperation flaky{1, true};
  std::vector<std::string> order;
  SReconnectAttempt removing;
  removing.announce = [&](const EErrorCode&, int32_t, int32_t, int32_t) { order.push_back("announce"); };
  removing.beforeWait = [&](EErrorCode& removal) {
    order.push_back("remove");
    removal.setFailure("cannot remove");
    // Returning false ends the loop, and the failure written to the status here takes the place of
    // the operation's own.
    return false;
  };
  EXPECT_EQ(policy.retry(removing, std::ref(flaky), status), reconnect_fail);
  EXPECT_EQ(status.m_message, "cannot remove");
  EXPECT_EQ(order, (std::vector<std::string>{"announce", "remove"}));
  EXPECT_EQ(flaky.calls, 1);
}
