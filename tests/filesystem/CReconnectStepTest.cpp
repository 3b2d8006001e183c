// The one retry rule every storage uses (CReconnect::afterFailure), driven the way a back-end drives
// it: a loop around a storage operation of a fault-injecting file system, with recorded sleeps.
#include "filesystem/CReconnectStep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/filesystem/FaultFixture.h"
#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

// Drives afterFailure from a loop and keeps what happened in members: the attempt counter, the
// last maximum, the number of dropped connections and the give-up reports. The tests read these
// after the loop has returned.
class RetryHelperTest : public FaultFileSystemTest {
 protected:
  // A back-end's loop: open a file on the faulty storage until it works or the rule says no. Answers
  // the last decision (reconnect_again when the open finally worked).
  EReconnectDecision openWithRetries(const std::string& name, EErrorCode& status) {
    SReconnectAttempt step;
    step.category = reconnect_download;
    step.feedback = &feedback;
    // Dropping the connection gets a status of its own, so its outcome cannot overwrite the
    // failure that afterFailure is judging.
    step.dropConnection = [this] {
      ++drops;
      EErrorCode scratch;
      fault.destroyThread(scratch);
    };
    step.giveUp = [this](const EErrorCode& failure, int32_t maximum) {
      gaveUp.push_back(std::string(failure.m_message.c_str()) + " after " + std::to_string(maximum));
    };
    // The loop has no condition and ends by a return. The counter is not raised here: afterFailure
    // does that when it allows another attempt.
    for (attempt = 0;;) {
      int32_t handle = -1;
      fault.openFile(p(name), true, false, false, false, -1, handle, status);
      if (status.isSuccess()) {
        fault.reconnect().recordAttempts(reconnect_download, attempt);
        EErrorCode closing;
        fault.closeFile(handle, false, closing);
        return reconnect_again;
      }
      const EReconnectDecision decision = fault.reconnect().afterFailure(attempt, step, status);
      // afterFailure fills in the maximum; it stays 0 when the failure was not one to retry, which
      // the tests use to tell the cases apart.
      lastMaximum = step.maximum;
      if (decision != reconnect_again) return decision;
    }
  }

  int32_t attempt = 0;
  int32_t lastMaximum = 0;
  int drops = 0;
  std::vector<std::string> gaveUp;
};

// Three injected failures and then a success make four opens, with one dropped connection for each
// failure.
TEST_F(RetryHelperTest, SucceedsAfterRetriesWithDoublingWaits) {
  write("f", "x");
  fault.failNext(CFault::op_openFile, CFault::networkFailure("reset"), 3);
  EErrorCode status;
  EXPECT_EQ(openWithRetries("f", status), reconnect_again);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(fault.countOf(CFault::op_openFile), 4);
  EXPECT_EQ(drops, 3);
  EXPECT_EQ(fault.countOf(CFault::op_destroyThread), 3);
  EXPECT_EQ(feedback.texts(),
            (std::vector<std::string>{
                "connection closed, reason reset, reconnect attempt 1 (4 max attempts), retry immediately",
                "connection closed, reason reset, reconnect attempt 2 (4 max attempts), retry in 2 sec(s)",
                "connection closed, reason reset, reconnect attempt 3 (4 max attempts), retry in 4 sec(s)"}));
  // Waits of 2 and 4 seconds, each with up to 2 seconds of jitter, in one-second sleeps.
  for (int s : sleeps.sleeps()) EXPECT_EQ(s, 1);
  // The first retry is immediate and adds nothing. The other two add 2 + 4 = 6 seconds at least,
  // and with 2 seconds of jitter each 6 + 4 = 10 at most.
  EXPECT_GE(sleeps.totalSeconds(), 6);
  EXPECT_LE(sleeps.totalSeconds(), 10);
  EXPECT_TRUE(gaveUp.empty());
}

TEST_F(RetryHelperTest, GivesUpWithTheNoRetryFlagOrLetsOtherFailuresStand) {
  struct SCase {
    const char* name;
    EErrorCode failure;
    bool neverRetry;
    // Counts the first open as well, so a maximum of 4 retries makes 5 opens.
    int opens;
    std::vector<std::string> gaveUp;
    int32_t maximum;
  };
  EErrorCode notFound;
  notFound.setFailure("no such file");
  EErrorCode marked = CFault::networkFailure("refused");
  marked.m_bNoRetry = true;
  const SCase cases[] = {
      {"attempts run out", CFault::networkFailure("reset"), false, 5, {"reset after 4"}, 4},
      {"not a connection failure", notFound, false, 1, {}, 0},
      {"already marked no-retry", marked, false, 1, {}, 0},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    fault.clearCalls();
    fault.reconnect().reset();
    gaveUp.clear();
    // 1000 is far more than the loop can use up, so the failures cannot run out before the rule
    // gives up.
    fault.failNext(CFault::op_openFile, c.failure, 1000);
    EErrorCode status;
    EXPECT_EQ(openWithRetries("missing", status), reconnect_fail);
    EXPECT_EQ(fault.countOf(CFault::op_openFile), c.opens);
    EXPECT_EQ(text(status.m_message), text(c.failure.m_message));
    EXPECT_EQ(status.m_level, 2);
    // The flag is set when the retries ran out (the maximum is then above 0) or when the failure
    // already carried it. A plain "no such file" stays unmarked.
    EXPECT_EQ(status.m_bNoRetry, c.maximum > 0 || c.failure.m_bNoRetry);
    EXPECT_EQ(gaveUp, c.gaveUp);
    EXPECT_EQ(lastMaximum, c.maximum);
    fault.failNext(CFault::op_openFile, EErrorCode(), 0);
  }
}

TEST_F(RetryHelperTest, AStorageThatNeverRetriesGivesUpAtOnce) {
  fault.failNext(CFault::op_openFile, CFault::networkFailure("reset"), 1000);
  // Both callbacks are left unset here, so afterFailure must manage without them.
  SReconnectAttempt step;
  step.feedback = &feedback;
  step.neverRetry = true;
  int32_t n = 0;
  EErrorCode status = CFault::networkFailure("reset");
  EXPECT_EQ(fault.reconnect().afterFailure(n, step, status), reconnect_fail);
  EXPECT_TRUE(status.m_bNoRetry);
  // Giving up at once leaves the counter alone and sends no message about a reconnect.
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(feedback.texts().empty());
}

TEST_F(RetryHelperTest, StopDuringTheWait) {
  struct SCase {
    const char* name;
    uint8_t stopLevel;  // the level checkStop reports
    EReconnectDecision decision;
  };
  const SCase cases[] = {
      {"a stop that fails ends the loop", 2, reconnect_stopped},
      {"a stop without a failure retries at once", 0, reconnect_again},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    sleeps.clear();
    testsupport::CRecordingFeedback stopping;
    // The very first stop question is answered with a stop.
    stopping.stopFromQuestion(1);
    stopping.setStopLevel(c.stopLevel);
    SReconnectAttempt step;
    step.feedback = &stopping;
    int32_t n = 1;  // the second retry waits
    EErrorCode status = CFault::networkFailure("reset");
    EXPECT_EQ(fault.reconnect().afterFailure(n, step, status), c.decision);
    // The stop is asked for before the first one-second sleep, so no time passes at all.
    EXPECT_TRUE(sleeps.sleeps().empty());
    EXPECT_EQ(stopping.stopQuestions(), 1);
    if (c.decision == reconnect_stopped) {
      EXPECT_EQ(text(status.m_message), "stopped");
      // A stopped loop has not started another attempt, so the counter stays at 1. In the other
      // case it moves on to 2 and the old failure is cleared, ready for the next try.
      EXPECT_EQ(n, 1);
    } else {
      EXPECT_TRUE(status.isSuccess());
      EXPECT_EQ(n, 2);
    }
  }
}

}  // namespace
