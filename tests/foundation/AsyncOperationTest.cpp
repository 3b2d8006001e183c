/*
 * Exercises two kinds of work run on a thread: an operation that its owner starts, waits for and
 * may start again, and a cancellable one that a caller can abandon while it still runs. The test
 * operations report through a probe of events and counters that outlives them, and its gate holds
 * run back until a test opens it. A finished cancellable operation belongs to the caller again,
 * while an abandoned one is deleted by its own thread. Threads that cannot start are tried in a
 * child process.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "foundation/CAsyncOperation.h"
#include "foundation/COperationFeedback.h"
#include "platform/clock.h"
#include "tests/support/ChildProcess.h"

namespace {

// Shared between a test and its operations; outlives every operation.
struct SProbe {
  CTyEvent gate;       // run waits for it when gated
  CTyEvent ran;        // set when run is about to return
  CTyEvent destroyed;  // set by the operation's destructor
  std::atomic<int> runs{0};
  std::atomic<bool> finished{false};
};

// Fills the result only at a nonzero level, so level 0 leaves the status as run received it. It
// sets finished before ran, so whoever is woken by ran also sees finished as true.
class CProbeOperation : public CAsyncOperation {
 public:
  CProbeOperation(SProbe& probe, bool gated, uint8_t level) : m_probe(probe), m_bgated(gated), m_level(level) {}
  ~CProbeOperation() override {
    EErrorCode scratch;
    // The wait has to happen in this destructor: once its body ends, the members that run uses are
    // destroyed, and a running thread would work on a half-destroyed object. The result is of no
    // interest here.
    waitIfStarted(scratch);
  }
  void run(EErrorCode& result) override {
    if (m_bgated) m_probe.gate.wait(-1);
    m_probe.runs.fetch_add(1);
    if (m_level) {
      result.m_message = "run says so";
      result.m_level = m_level;
      result.m_bNetwork = true;
    }
    m_probe.finished = true;
    m_probe.ran.set();
  }

 private:
  SProbe& m_probe;
  bool m_bgated;
  uint8_t m_level;
};

class CProbeCancellable : public CCancellableOperation {
 public:
  CProbeCancellable(SProbe& probe, bool gated, uint8_t level) : m_probe(probe), m_bgated(gated), m_level(level) {}
  // Does not wait for the thread, because after a stop the operation's own thread runs this
  // destructor and would be waiting for itself.
  ~CProbeCancellable() override { m_probe.destroyed.set(); }
  void run(EErrorCode& result) override {
    if (m_bgated) m_probe.gate.wait(-1);
    m_probe.runs.fetch_add(1);
    m_output = 42;
    if (m_level) {
      result.m_message = "lookup failed";
      result.m_level = m_level;
    }
    m_probe.ran.set();
  }
  int m_output = 0;

 private:
  SProbe& m_probe;
  bool m_bgated;
  uint8_t m_level;
};

// Asks to stop from the first question on; can open a gate while it answers.
class CStoppingFeedback : public COperationFeedback {
 public:
  explicit CStoppingFeedback(CTyEvent* openOnAsk = nullptr) : m_openOnAsk(openOnAsk) {}
  bool checkStop(EErrorCode& status) override {
    ++m_asked;
    if (m_openOnAsk) {
      // Lets run continue, then holds the answer back until run has signalled ran, so the
      // operation ends before the decision to stop is returned.
      m_openOnAsk->set();
      // The operation ends while the caller holds its lock and decides.
      m_probeRan->wait(10);
    }
    status.clear();
    status.m_message = "stopped by user";
    // Differs from the level 2 of a failed run, so a test can tell a stop from a failure.
    status.m_level = 0x10;
    return true;
  }
  CTyEvent* m_openOnAsk;
  // Has to be set together with m_openOnAsk, since checkStop waits on it right after opening the
  // gate.
  CTyEvent* m_probeRan = nullptr;
  int m_asked = 0;
};

int64_t microsecondsNow() { return platform::monotonicNanoseconds() / 1000; }

}  // namespace

TEST(CAsyncOperation, NeverStartedReportsNotStarted) {
  SProbe probe;
  CProbeOperation operation(probe, false, 0);
  EErrorCode status;
  operation.wait(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, TString("operation not started"));
  EXPECT_FALSE(status.m_bNetwork || status.m_bAccessDenied || status.m_bNoRetry);
  status.setFailure("old");
  // Unlike wait, this treats an operation that was never started as success and also clears the
  // old failure.
  operation.waitIfStarted(status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_TRUE(status.m_message.isEmpty());
  EXPECT_EQ(operation.state(), 0);
}

TEST(CAsyncOperation, RunsAgainAfterEachWaitAndReportsItsStates) {
  SProbe probe;
  CProbeOperation operation(probe, true, 2);
  operation.start();
  // State 1 means running, 2 ended but not yet collected, and 0 never started or already collected
  // by a wait.
  EXPECT_EQ(operation.state(), 1);
  operation.start();  // running: nothing happens
  probe.gate.set();
  EErrorCode status;
  operation.wait(status);  // called while the thread may still run
  EXPECT_EQ(probe.runs.load(), 1);
  EXPECT_EQ(operation.state(), 0);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, TString("run says so"));
  EXPECT_TRUE(status.m_bNetwork);

  operation.start();
  probe.gate.set();
  // ran is set shortly before run returns, so the state may still be 1 at this point; the loop
  // that follows yields until it becomes 2.
  ASSERT_TRUE(probe.ran.wait(10));
  while (operation.state() != 2) sched_yield();
  operation.start();  // finished but not collected: nothing happens
  operation.wait(status);
  // Four calls of start gave two runs: the second call of each round came before the wait and had
  // no effect.
  EXPECT_EQ(probe.runs.load(), 2);
  EXPECT_EQ(operation.state(), 0);
}

TEST(CAsyncOperation, WaitIfStartedKeepsOnlyFailures) {
  // Level 1 is not a failure, so waitIfStarted drops it together with its message; level 2 comes
  // through with both.
  struct {
    uint8_t level;
    uint8_t expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}};
  for (const auto& c : cases) {
    SProbe probe;
    CProbeOperation operation(probe, false, c.level);
    operation.start();
    EErrorCode status;
    operation.waitIfStarted(status);
    EXPECT_EQ(status.m_level, c.expected) << int(c.level);
    EXPECT_EQ(status.m_message.isEmpty(), c.expected == 0) << int(c.level);
  }
}

TEST(CAsyncOperation, DestroyingARunningOperationWaitsForItsThread) {
  SProbe probe;
  CProbeOperation* operation = new CProbeOperation(probe, true, 2);
  operation->start();
  probe.gate.set();
  delete operation;  // must not free anything run still uses (the sanitizer checks)
  // The probe outlives the operation, so it can still be read after the delete.
  EXPECT_TRUE(probe.finished.load());
}

TEST(CAsyncOperation, ThreadThatCannotStartIsReportedNotAwaited) {
  // The ban on new threads applies to a child process. The checks inside answer with a bool,
  // because a failed expectation recorded in the child would not count in this process.
  bool ok = testsupport::runInChildWithoutNewThreads([]() -> bool {
    SProbe probe;
    CProbeOperation operation(probe, false, 0);
    operation.start();
    if (operation.state() != 2) return false;  // a poller would otherwise wait for good
    EErrorCode status;
    operation.wait(status);
    return status.m_level == 2 && status.m_message == TString("operation not started") &&
           operation.state() == 0 && probe.runs.load() == 0;
  });
  EXPECT_TRUE(ok);
}

TEST(CCancellableOperation, FinishedOperationIsCollectedByTheCaller) {
  struct {
    uint8_t level;
    uint8_t expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 2}};
  for (const auto& c : cases) {
    SProbe probe;
    CProbeCancellable* operation = new CProbeCancellable(probe, false, c.level);
    EErrorCode status;
    // Without a feedback nothing can ask for a stop, so the call returns true and the caller owns
    // the operation again.
    ASSERT_TRUE(CCancellableOperation::runAndWait(operation, nullptr, status));
    EXPECT_EQ(status.m_level, c.expected);
    EXPECT_EQ(operation->m_output, 42);
    // A wait of 0 only looks at the event without blocking.
    EXPECT_FALSE(probe.destroyed.wait(0)) << "the caller owns it";
    delete operation;
    EXPECT_TRUE(probe.destroyed.wait(0));
  }
}

TEST(CCancellableOperation, StopAbandonsABlockedOperationWhichFreesItself) {
  SProbe probe;
  CProbeCancellable* operation = new CProbeCancellable(probe, true, 0);
  CStoppingFeedback feedback;
  EErrorCode status;
  const int64_t before = microsecondsNow();
  EXPECT_FALSE(CCancellableOperation::runAndWait(operation, &feedback, status));
  const int64_t waited = microsecondsNow() - before;
  EXPECT_LE(waited, 1500000) << "the caller returns at the first one-second boundary";
  // One question means that the caller gave up after the first interval; the limit of 1,500,000
  // microseconds leaves half a second for scheduling.
  EXPECT_EQ(feedback.m_asked, 1);
  EXPECT_EQ(status.m_level, 0x10);
  EXPECT_EQ(status.m_message, TString("stopped by user"));
  // From here on only the probe may be used: the thread deletes the operation as soon as run is
  // over, so the pointer must not be touched.
  EXPECT_FALSE(probe.destroyed.wait(0)) << "still running";

  probe.gate.set();  // run returns; the thread deletes the operation
  EXPECT_TRUE(probe.destroyed.wait(10));
  EXPECT_EQ(probe.runs.load(), 1);
}

// The operation ends while the caller, holding the operation's lock after a time-out, decides to
// stop: the thread must see that decision and free the operation itself, and only it.
TEST(CCancellableOperation, EndDuringTheStopDecisionIsFreedByTheThreadOnly) {
  SProbe probe;
  CProbeCancellable* operation = new CProbeCancellable(probe, true, 0);
  // The gate opens only when the caller asks whether to stop. Run then finishes and sets ran, and
  // only after that does checkStop answer true.
  CStoppingFeedback feedback(&probe.gate);
  feedback.m_probeRan = &probe.ran;
  EErrorCode status;
  EXPECT_FALSE(CCancellableOperation::runAndWait(operation, &feedback, status));
  EXPECT_EQ(status.m_level, 0x10);
  EXPECT_TRUE(probe.destroyed.wait(10));
  EXPECT_EQ(probe.runs.load(), 1);
}

TEST(CCancellableOperation, WaitWithoutThreadAndThreadThatCannotStart) {
  SProbe probe;
  // It can live on the stack because no thread is started for it, so nothing else will delete it.
  CProbeCancellable operation(probe, false, 0);
  EErrorCode status;
  operation.wait(status);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(status.m_message, TString("operation not started"));

  bool ok = testsupport::runInChildWithoutNewThreads([]() -> bool {
    SProbe childProbe;
    CProbeCancellable* op = new CProbeCancellable(childProbe, false, 0);
    EErrorCode childStatus;
    bool finished = CCancellableOperation::runAndWait(op, nullptr, childStatus);
    // The call counts as finished although run never happened: the caller gets the failure and
    // keeps the operation, which it deletes below.
    bool right = finished && childStatus.m_level == 2 &&
                 childStatus.m_message == TString("operation not started") && childProbe.runs.load() == 0;
    delete op;
    return right;
  });
  EXPECT_TRUE(ok) << "a caller without a stop test would otherwise wait for good";
}
