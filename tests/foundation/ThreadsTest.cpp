#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/time.h>

#include <atomic>
#include <memory>

#include "foundation/CTyCriticalSection.h"
#include "foundation/CTyEvent.h"
#include "foundation/crypto.h"
#include "foundation/threads.h"
#include "platform/clock.h"
#include "platform/timesource.h"
#include "tests/support/FakeClock.h"
#include "tests/support/ChildProcess.h"

namespace {

// True when another thread cannot take the section right now.
bool heldElsewhere(CTyCriticalSection& section) {
  struct SProbe {
    CTyCriticalSection* section;
    bool busy;
  } probe = {&section, false};
  SThreadHandle* handle = startThread(
      [](void* argument) -> void* {
        SProbe* p = static_cast<SProbe*>(argument);
        int result = pthread_mutex_trylock(p->section->nativeMutex());
        if (result == 0) pthread_mutex_unlock(p->section->nativeMutex());
        p->busy = result != 0;
        return nullptr;
      },
      &probe);
  joinThread(handle);
  return probe.busy;
}

// A thread body that waits until its gate opens, then signals finished.
struct SGatedWork {
  CTyEvent gate;
  CTyEvent finished;
  std::atomic<int> runs{0};
};

void* gatedBody(void* argument) {
  SGatedWork* work = static_cast<SGatedWork*>(argument);
  work->gate.wait(-1);
  work->runs.fetch_add(1);
  work->finished.set();
  return nullptr;
}

void waitUntilNotRunning(const SThreadHandle* handle) {
  while (isThreadRunning(handle)) sched_yield();
}

}  // namespace

TEST(CTyCriticalSection, RecursiveForOwnerAndExclusiveForOthers) {
  CTyCriticalSection section;
  section.lock();
  section.lock();
  EXPECT_TRUE(heldElsewhere(section));
  section.unlock();
  EXPECT_TRUE(heldElsewhere(section));
  section.unlock();
  EXPECT_FALSE(heldElsewhere(section));
}

TEST(CTyCriticalSection, TakeOverLeavesOneOwnerOfTheMutex) {
  CTyCriticalSection to;
  {
    CTyCriticalSection from;
    EXPECT_EQ(&to.takeOver(from), &to);
  }  // must not destroy the mutex that moved
  to.lock();
  EXPECT_TRUE(heldElsewhere(to));
  to.unlock();
  EXPECT_FALSE(heldElsewhere(to));
}

TEST(CTyEvent, SignalWaitsForTheNextWaitAndIsConsumedByIt) {
  CTyEvent event;
  event.set();  // no waiter: stays in force
  event.set();  // a second set is not counted twice
  EXPECT_TRUE(event.wait(1));
  // A deadline of the current second has passed already: times out without waiting.
  EXPECT_FALSE(event.wait(0));
  event.set();
  event.reset();
  EXPECT_FALSE(event.wait(0));
}

TEST(CTyEvent, TimedWaitEndsAtNextWallClockSecondHoldingRelock) {
  CTyEvent event;
  CTyCriticalSection relock;
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  EXPECT_FALSE(event.wait(1, &relock));
  gettimeofday(&after, nullptr);
  EXPECT_EQ(after.tv_sec, before.tv_sec + 1);
  EXPECT_LT(after.tv_usec, 500000) << "the wait ends at the start of a whole second";
  EXPECT_TRUE(heldElsewhere(relock));
  relock.unlock();
  EXPECT_FALSE(heldElsewhere(relock));
}

TEST(CTyEvent, SetFromAnotherThreadWakesWaiterHoldingRelock) {
  SGatedWork work;
  CTyCriticalSection relock;
  SThreadHandle* handle = startThread(gatedBody, &work);
  ASSERT_NE(handle, nullptr);
  work.gate.set();
  EXPECT_TRUE(work.finished.wait(10, &relock));
  EXPECT_TRUE(heldElsewhere(relock));
  relock.unlock();
  joinThread(handle);
}

TEST(Threads, JoinWaitsAndGivesTheHandleUpOnce) {
  const int32_t before = threadHandleCount();
  SGatedWork work;
  SThreadHandle* handle = startThread(gatedBody, &work);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(threadHandleCount(), before + 1);
  EXPECT_TRUE(isThreadRunning(handle));
  work.gate.set();
  joinThread(handle);  // waits for the thread
  EXPECT_EQ(work.runs.load(), 1);
  EXPECT_EQ(threadHandleCount(), before);
}

TEST(Threads, JoinAfterTheFunctionReturnedDoesNotWait) {
  const int32_t before = threadHandleCount();
  SGatedWork work;
  work.gate.set();
  SThreadHandle* handle = startThread(gatedBody, &work);
  ASSERT_NE(handle, nullptr);
  ASSERT_TRUE(work.finished.wait(10));
  waitUntilNotRunning(handle);
  joinThread(handle);
  EXPECT_EQ(threadHandleCount(), before);
}

// Release before the end: the thread runs on detached and frees the handle itself.
// Release after the end: the owner frees it. Either way exactly once (the sanitizer checks).
TEST(Threads, ReleaseInBothOrdersFreesTheHandleOnce) {
  const int32_t before = threadHandleCount();
  {
    SGatedWork work;
    SThreadHandle* handle = startThread(gatedBody, &work);
    ASSERT_NE(handle, nullptr);
    releaseThread(handle);
    EXPECT_EQ(threadHandleCount(), before);
    work.gate.set();
    ASSERT_TRUE(work.finished.wait(10));
    EXPECT_EQ(work.runs.load(), 1);
  }
  {
    SGatedWork work;
    work.gate.set();
    SThreadHandle* handle = startThread(gatedBody, &work);
    ASSERT_NE(handle, nullptr);
    ASSERT_TRUE(work.finished.wait(10));
    waitUntilNotRunning(handle);
    releaseThread(handle);
    EXPECT_EQ(threadHandleCount(), before);
  }
  releaseThread(nullptr);
  EXPECT_EQ(threadHandleCount(), before);
}

// A program's end waits for detached threads too, until their function returned and their crypto
// state (the random generators a run used) is released, so the end never cuts a thread's clean-up off.
TEST(Threads, TheProgramsEndWaitsForDetachedThreadsToFinish) {
  SGatedWork work;
  SThreadHandle* handle = startThread(
      [](void* argument) -> void* {
        SGatedWork* w = static_cast<SGatedWork*>(argument);
        w->gate.wait(-1);
        unsigned char bytes[16];
        EErrorCode status;
        randomBytes(bytes, sizeof bytes, status);
        w->runs.fetch_add(status.isSuccess() ? 1 : 0);
        w->finished.set();
        return nullptr;
      },
      &work);
  ASSERT_NE(handle, nullptr);
  releaseThread(handle);
  EXPECT_EQ(runningThreadCount(), 1);
  EXPECT_FALSE(waitForThreadsToEnd(0));
  work.gate.set();
  EXPECT_TRUE(waitForThreadsToEnd(10000));
  EXPECT_EQ(runningThreadCount(), 0);
  EXPECT_EQ(work.runs.load(), 1);
  releaseThreadCryptoState();  // also harmless on a thread that is not ours, and twice
  releaseThreadCryptoState();
}

namespace {
// The sleep of the thread starter while it waits for room: tell the test, then sleep for real.
std::atomic<int> g_limitSleeps{0};
std::atomic<int> g_limitSleepSeconds{0};
CTyEvent* g_starterWaiting = nullptr;

class CObservedSleeps : public testsupport::CFakeClock {
 public:
  CObservedSleeps() : CFakeClock(testsupport::realClocks) {}
  void sleepMilliseconds(int64_t milliseconds) override {
    g_limitSleeps.fetch_add(1);
    g_limitSleepSeconds.store(static_cast<int>(milliseconds / 1000));
    g_starterWaiting->set();
    platform::systemTime().sleepMilliseconds(milliseconds);
  }
};

struct SReleaser {
  CTyEvent* starterWaiting;
  SThreadHandle* toRelease;
  bool released = false;
};

void* releaseWhenStarterWaits(void* argument) {
  SReleaser* releaser = static_cast<SReleaser*>(argument);
  if (releaser->starterWaiting->wait(10)) {
    releaseThread(releaser->toRelease);
    releaser->released = true;
  } else {
    g_threadHandleLimit = kThreadHandleLimit;  // never leave the starter waiting for good
  }
  return nullptr;
}
}  // namespace

TEST(Threads, StartWaitsInOneSecondStepsWhileTheLimitIsReached) {
  CTyEvent starterWaiting;
  g_starterWaiting = &starterWaiting;
  g_limitSleeps = 0;
  auto observed = std::make_unique<CObservedSleeps>();

  SGatedWork held;
  SThreadHandle* heldHandle = startThread(gatedBody, &held);
  ASSERT_NE(heldHandle, nullptr);
  SReleaser releaser{&starterWaiting, heldHandle};
  SThreadHandle* releaserHandle = startThread(releaseWhenStarterWaits, &releaser);
  ASSERT_NE(releaserHandle, nullptr);

  g_threadHandleLimit = threadHandleCount();  // full: the next start must wait
  SGatedWork next;
  next.gate.set();
  const int64_t before = platform::monotonicNanoseconds() / 1000;
  SThreadHandle* nextHandle = startThread(gatedBody, &next);
  const int64_t waited = platform::monotonicNanoseconds() / 1000 - before;
  g_threadHandleLimit = kThreadHandleLimit;
  observed.reset();

  ASSERT_NE(nextHandle, nullptr);
  EXPECT_EQ(g_limitSleeps.load(), 1);
  EXPECT_EQ(g_limitSleepSeconds.load(), 1);
  EXPECT_GE(waited, 1000000);
  EXPECT_LT(waited, 3000000);
  joinThread(nextHandle);
  joinThread(releaserHandle);
  EXPECT_TRUE(releaser.released);
  held.gate.set();  // the released thread runs on detached to its end
  ASSERT_TRUE(held.finished.wait(10));
  g_starterWaiting = nullptr;
}

TEST(Threads, FailedCreationAnswersNullAndKeepsTheCount) {
  bool ok = testsupport::runInChildWithoutNewThreads([]() -> bool {
    const int32_t before = threadHandleCount();
    SThreadHandle* handle = startThread([](void*) -> void* { return nullptr; }, nullptr);
    return handle == nullptr && threadHandleCount() == before;
  });
  EXPECT_TRUE(ok);
}
