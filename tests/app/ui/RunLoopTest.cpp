// The run loop's modes, modal runs, hand-backs from other threads and event queue.
#include "app/ui/RunLoop.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/ui/Timer.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

using namespace ui;

// Which work runs where: a timer and a delayed perform in each mode set, counted once in the ordinary
// run and once inside a modal run.
TEST(RunLoopTest, WorkRunsOnlyInTheModesItNames) {
  // The two flags say where work in these modes may run. The expected counts further down are
  // derived from them.
  struct SCase {
    const char* name;
    RunLoopModes modes;
    bool firesOutside;
    bool firesInsideModal;
  } cases[] = {
      {"default", kDefaultRunLoopMode, true, false},
      {"common", kCommonRunLoopModes, true, true},
      {"modal panel", kModalPanelRunLoopMode, false, true},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case starts with an empty loop and a clock of its own, so no timer of
    // the previous case can fire here.
    uitest::SUiFixture f;
    int timerOutside = 0, timerInside = 0, performOutside = 0, performInside = 0;
    bool inModal = false;
    // The repeating timer is due at 5 and at 10 seconds. In the common modes it fires at 5 inside
    // the modal run and at 10 outside it. In the default mode the date at 5 passes unserved, and a
    // single firing is expected outside although both dates have gone by.
    f.m_app.runLoop().addTimer(5.0, true, c.modes, [&] { (inModal ? timerInside : timerOutside)++; });
    // The address of f merely identifies the target of the perform. A delay of zero still waits
    // for a turn of the loop, so nothing runs before inModal is set.
    f.m_app.runLoop().performAfterDelay(&f, 0.0, c.modes, [&] { (inModal ? performInside : performOutside)++; });

    auto dialog = f.window("dialog");
    // The clock moves before stopModal, so that work due at 5 seconds gets its turn while the
    // modal run is still going.
    f.m_driver.onModal([&](Window&) {
      f.m_driver.advance(5.0);
      f.m_app.stopModal();
    });
    inModal = true;  // from the run's first turn on
    f.m_app.runModalForWindow(*dialog);
    inModal = false;
    f.m_driver.advance(5.0);

    EXPECT_EQ(timerInside, c.firesInsideModal ? 1 : 0);
    EXPECT_EQ(performInside, c.firesInsideModal ? 1 : 0);
    // Work held back by the modal run fires once it has ended; a perform fires only once.
    EXPECT_EQ(timerOutside, c.firesOutside ? 1 : 0);
    // The common case allows both places, but its one perform was already used up inside the modal
    // run, so 0 is expected outside.
    EXPECT_EQ(performOutside, c.firesOutside && !c.firesInsideModal ? 1 : 0);
    EXPECT_TRUE(f.m_driver.failures().empty());
  }
}

TEST(RunLoopTest, TimersFollowTheInjectedClock) {
  uitest::SUiFixture f;
  int ticks = 0, once = 0, cancelled = 0;
  auto repeating = Timer::scheduledTimer(21600.0, true, kDefaultRunLoopMode, [&](Timer&) { ++ticks; });
  f.m_app.runLoop().addTimer(60.0, false, kCommonRunLoopModes, [&] { ++once; });
  int target = 0;
  f.m_app.runLoop().performAfterDelay(&target, 2.0, kDefaultRunLoopMode, [&] { ++cancelled; });
  f.m_app.runLoop().cancelPerforms(&target);

  // The clock stops just short of the 60 second timer and then reaches it exactly. The later step
  // of 21600 - 60 lands on the first date of the repeating timer, counted from the start.
  f.m_driver.advance(59.999);
  EXPECT_EQ(once, 0);
  f.m_driver.advance(0.001);
  EXPECT_EQ(once, 1);
  f.m_driver.advance(21600.0 - 60.0);
  EXPECT_EQ(ticks, 1);
  f.m_driver.advance(21600.0);
  EXPECT_EQ(ticks, 2);
  // After this the clock passes a third date of the timer, and the count must stay at 2.
  repeating->invalidate();
  f.m_driver.advance(21600.0);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(once, 1);
  EXPECT_EQ(cancelled, 0);
}

TEST(RunLoopTest, AbortModalUnwindsEveryNestedRun) {
  uitest::SUiFixture f;
  auto outer = f.window("outer");
  auto inner = f.window("inner");
  int32_t innerAnswer = 0;
  // Handlers are queued and a modal run takes the next one. The outer run takes this one, which
  // starts the inner run, and the inner run takes the second. The abort from depth 2 must then
  // give both calls the abort answer.
  f.m_driver.onModal([&](Window&) { innerAnswer = f.m_app.runModalForWindow(*inner); });
  f.m_driver.onModal([&](Window&) {
    EXPECT_EQ(f.m_app.modalDepth(), 2);
    f.m_app.abortModal();
  });
  EXPECT_EQ(f.m_app.runModalForWindow(*outer), kModalResponseAbort);
  EXPECT_EQ(innerAnswer, kModalResponseAbort);
  EXPECT_EQ(f.m_app.modalDepth(), 0);

  // stopModal ends only the innermost run.
  int32_t stopped = 0;
  // The inner run ends with the plain stop answer and control comes back to this handler, with the
  // outer run still going until it is stopped with 7.
  f.m_driver.onModal([&](Window&) {
    stopped = f.m_app.runModalForWindow(*inner);
    f.m_app.stopModalWithCode(7);
  });
  f.m_driver.onModal([&](Window&) { f.m_app.stopModal(); });
  EXPECT_EQ(f.m_app.runModalForWindow(*outer), 7);
  EXPECT_EQ(stopped, kModalResponseStop);
  EXPECT_TRUE(f.m_driver.failures().empty());
}

TEST(RunLoopTest, PerformOnMainWaitsForTheMainThreadAndRunsInlineThere) {
  uitest::SUiFixture f;
  // Inline on the main thread.
  bool ran = false;
  // Waiting is asked for on the main thread itself. Queuing the work would wait for a turn that
  // this very thread has to make, so it must run at once.
  EXPECT_TRUE(f.m_app.performOnMain([&] { ran = true; }, true));
  EXPECT_TRUE(ran);

  // From a worker: returns only once the main thread ran it, inside a modal run (common modes).
  std::atomic<bool> workerReturned{false};
  std::atomic<bool> mainRan{false};
  bool ranOnMain = false;
  // Declared outside the handler so that it can be joined after the modal run. A join inside the
  // handler would block the main thread, which has to run the task the worker waits for.
  std::thread worker;
  auto dialog = f.window("waiting");
  f.m_driver.onModal([&](Window&) {
    worker = std::thread([&] {
      f.m_app.performOnMain(
          [&] {
            ranOnMain = f.m_app.isMainThread();
            mainRan = true;
            f.m_app.stopModal();
          },
          true, kCommonRunLoopModes);
      // Stores what mainRan holds when the call comes back, so it becomes true only if the task
      // ran before performOnMain returned.
      workerReturned = mainRan.load();
    });
  });
  f.m_app.runModalForWindow(*dialog);
  worker.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_TRUE(workerReturned);
}

TEST(RunLoopTest, OneSendersPostsKeepTheirOrder) {
  uitest::SUiFixture f;
  std::vector<int> seen;
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) f.m_app.performOnMain([&seen, i] { seen.push_back(i); }, false);
    // The stop is posted last. If order is kept, run() cannot end before the 200 earlier posts
    // have run, and a post that was overtaken shows up in the size or the values.
    f.m_app.performOnMain([&] { f.m_app.stop(); }, false);
  });
  f.m_app.run();
  sender.join();
  ASSERT_EQ(seen.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
}

TEST(RunLoopTest, AWaitingSenderIsReleasedWhenTheLoopGoes) {
  testsupport::CFakeClock clock;
  // Held by a pointer, so that the application can be destroyed while the worker still waits in
  // it.
  auto app = std::make_unique<Application>();
  std::atomic<int> answer{-1};
  bool ran = false;
  std::thread worker([&] { answer = app->performOnMain([&] { ran = true; }, true) ? 1 : 0; });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The application may go only after the worker's task is queued, or the worker could call into a
  // destroyed object. The limit of 30 seconds is in real time, as nothing moves the fake clock
  // here.
  while (app->runLoop().pendingTaskCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(app->runLoop().pendingTaskCount(), 1u);
  app.reset();  // no turn ever runs the task
  worker.join();
  EXPECT_EQ(answer.load(), 0);
  EXPECT_FALSE(ran);
}

TEST(RunLoopTest, NextEventServesTheModeAndReturnsMatchingEvents) {
  uitest::SUiFixture f;
  int fired = 0;
  f.m_app.runLoop().addTimer(0.0, false, kModalPanelRunLoopMode, [&] { ++fired; });
  Event event;
  // With a wait of zero and no event queued the answer is false, yet the turn still serves the
  // timer that is due in this mode.
  EXPECT_FALSE(f.m_app.runLoop().nextEvent(kAnyEventMask, 0.0, kModalPanelRunLoopMode, true, event));
  EXPECT_EQ(fired, 1);

  f.m_app.postEvent(Event{EEventType::typeText, 1, 2, "x", -1, 0});
  f.m_app.postEvent(Event{EEventType::leftMouseDown, 1, 3, "", -1, 0});
  // The mask passes over the text event at the head of the queue and takes the mouse event behind
  // it. The text event stays queued.
  ASSERT_TRUE(f.m_app.runLoop().nextEvent(eventMask(EEventType::leftMouseDown), 0.0, kDefaultRunLoopMode, true, event));
  EXPECT_EQ(event.m_view, 3);
  EXPECT_EQ(f.m_app.runLoop().pendingEventCount(), 1u);
  // The false argument reads the event without removing it, so the count is still 1 afterwards.
  ASSERT_TRUE(f.m_app.runLoop().nextEvent(kAnyEventMask, 0.0, kDefaultRunLoopMode, false, event));
  EXPECT_EQ(event.m_text, "x");
  EXPECT_EQ(f.m_app.runLoop().pendingEventCount(), 1u);

  // An event from another thread ends a wait at once.
  std::thread poster([&] { f.m_app.postEvent(Event{EEventType::leftMouseDown, 1, 9, "", -1, 0}); });
  auto start = std::chrono::steady_clock::now();
  // The text event left in the queue does not match the mask, so the wait can end early only
  // through the other thread's post. The bound of 10 seconds tells that apart from running out the
  // 30.
  ASSERT_TRUE(f.m_app.runLoop().nextEvent(eventMask(EEventType::leftMouseDown), 30.0, kDefaultRunLoopMode, true, event));
  poster.join();
  EXPECT_EQ(event.m_view, 9);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A descriptor source joins only the turns of its modes.
TEST(RunLoopTest, DescriptorSourcesAreServedInTheirModes) {
  uitest::SUiFixture f;
  // Since hasPendingWork gives false, the loop can learn of work only from the descriptor becoming
  // readable.
  struct CSource : platform::IRunLoopSource {
    int m_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int m_performed = 0;
    ~CSource() override { close(m_fd); }
    int waitDescriptor() const override { return m_fd; }
    bool hasPendingWork() const override { return false; }
    void perform() override {
      uint64_t value;
      // Reading resets the eventfd counter, and the next read fails because the descriptor does
      // not block, which ends the loop. With a blocking descriptor that second read would hang;
      // without draining, the descriptor would stay readable.
      while (read(m_fd, &value, sizeof value) > 0) {
      }
      ++m_performed;
    }
  } source;
  f.m_app.runLoop().addSource(&source, kModalPanelRunLoopMode);
  uint64_t one = 1;
  ASSERT_EQ(write(source.m_fd, &one, sizeof one), 8);
  // The descriptor is already readable, but its source belongs to another mode. As nothing drains
  // it, the write is still there for the modal turn that follows.
  f.m_app.runLoop().runOnce(kDefaultRunLoopMode, 0.05, nullptr);
  EXPECT_EQ(source.m_performed, 0);
  f.m_app.runLoop().runOnce(kModalPanelRunLoopMode, 5.0, nullptr);
  EXPECT_EQ(source.m_performed, 1);
  // The source lives on the stack and is destroyed before the fixture, so the loop must let go of
  // it first.
  f.m_app.runLoop().removeSource(&source);
}

}  // namespace
