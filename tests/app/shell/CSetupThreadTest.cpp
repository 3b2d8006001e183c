// The set-up workers' protocol (a finished run is joined by its caller, an abandoned one frees itself,
// a thread that cannot start is a failed run) and the dialog's modal wait around it: only the dialog's
// events are delivered, clicks elsewhere beep, every control but Stop is off meanwhile and comes back.
#include "app/shell/CSetupThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/setupwait.h"
#include "app/ui/Layout.h"
#include "platform/clock.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TStringPrinter.h"

namespace {

using namespace std::chrono_literals;

// What a worker leaves behind for the test, also after it destroyed itself.
struct SWorkerTrace {
  std::promise<void> gate;  // opened by the test: the run may end
  std::shared_future<void> gateOpen = gate.get_future().share();
  std::promise<void> destroyed;
  std::future<void> destroyedSeen = destroyed.get_future();
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> stopSeenByRun{false};
};

// A worker whose run does `during` (from its own thread), then waits for the gate.
class CGatedWorker : public CSetupThread {
 public:
  CGatedWorker(std::shared_ptr<SWorkerTrace> trace, std::function<void()> during = nullptr)
      : m_trace(std::move(trace)), m_during(std::move(during)) {}
  ~CGatedWorker() override { m_trace->destroyed.set_value(); }
  void run() override {
    if (m_during) m_during();
    m_trace->gateOpen.wait_for(60s);
    m_trace->stopSeenByRun = m_stop.load();
    m_result = "listed";
    m_ok = true;
  }
  void startFailed(const TString& message) override {
    m_error = message;
    m_ok = false;
  }
  void stopRequested() override {
    m_stop = true;
    m_trace->stopRequested = true;
  }

  std::shared_ptr<SWorkerTrace> m_trace;
  std::function<void()> m_during;
  std::atomic<bool> m_stop{false};
  TString m_result, m_error;
  bool m_ok = false;
};

// Asks until the worker's run has returned (a bounded number of turns on the monotonic clock).
bool finishes(CSetupThread& worker) {
  const int64_t deadline = platform::monotonicNanoseconds() + 60'000'000'000LL;
  while (platform::monotonicNanoseconds() < deadline) {
    if (worker.finishedOrAbandoned(false) == CSetupThread::EState::finished) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(CSetupThreadTest, AFinishedRunIsJoinedAnAbandonedOneFreesItselfAFailedStartEndsAtOnce) {
  {
    auto trace = std::make_shared<SWorkerTrace>();
    auto worker = std::make_unique<CGatedWorker>(trace);
    worker->start();
    EXPECT_EQ(worker->finishedOrAbandoned(false), CSetupThread::EState::running);
    trace->gate.set_value();
    ASSERT_TRUE(finishes(*worker));
    EXPECT_EQ(worker->m_result, "listed");
    EXPECT_FALSE(trace->stopRequested);
    worker.reset();
    EXPECT_EQ(trace->destroyedSeen.wait_for(0s), std::future_status::ready);
  }
  {
    auto trace = std::make_shared<SWorkerTrace>();
    auto* worker = new CGatedWorker(trace);
    worker->start();
    ASSERT_EQ(worker->finishedOrAbandoned(true), CSetupThread::EState::abandoned);
    EXPECT_TRUE(trace->stopRequested);
    trace->gate.set_value();
    // Nobody holds it: its own thread destroys it once the run is over (the run saw the stop).
    EXPECT_EQ(trace->destroyedSeen.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(trace->stopSeenByRun);
  }
  {
    auto trace = std::make_shared<SWorkerTrace>();
    auto worker = std::make_unique<CGatedWorker>(trace);
    worker->m_starter = [](void* (*)(void*), void*) -> SThreadHandle* { return nullptr; };
    worker->start();
    EXPECT_TRUE(worker->isFinished());
    EXPECT_EQ(worker->finishedOrAbandoned(true), CSetupThread::EState::finished);
    EXPECT_EQ(worker->m_error, "cannot start thread");
    EXPECT_FALSE(worker->m_ok);
  }
}

// The wait on the real dialog, on its credentials page, beside another window of the program.
class SetupWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_owner = std::make_shared<SetBackupFolderDelegate>();
    ASSERT_TRUE(loadNibNamed("backup", m_owner.get(), nullptr));
    m_owner->window()->makeKeyAndOrderFront();
    state().m_protocolIndex = 6;
    state().setMode(kSetupModeCredentials, false);
    m_other = f.window("other");
    m_otherButton = std::make_shared<ui::Button>();
    m_otherButton->setAction("otherAction:");
    m_other->contentView()->addSubview(m_otherButton);
    m_ids = {m_owner->window()->objectId(), state().m_stop.control()->objectId(),
             state().m_enterCredentialAddress.control()->objectId(), m_other->objectId(), m_otherButton->objectId()};
  }
  void TearDown() override { releaseNibsOfOwner(m_owner.get()); }
  CSetBackupFolderDelegate& state() { return m_owner->m_delegate; }

  uitest::SUiFixture f;
  std::shared_ptr<SetBackupFolderDelegate> m_owner;
  std::shared_ptr<ui::Window> m_other;
  std::shared_ptr<ui::Button> m_otherButton;
  struct {
    int64_t window, stop, address, other, otherButton;
  } m_ids;
};

TEST_F(SetupWaitTest, OnlyTheDialogsEventsAreDeliveredAndOnlyStopIsEnabled) {
  ui::Application& app = f.m_app;
  const int32_t beeps = app.beepCount();
  const TString address = state().m_enterCredentialAddress.text();
  auto trace = std::make_shared<SWorkerTrace>();
  trace->gate.set_value();
  struct {
    bool okHidden, stopShown, stopEnabled, animating, noFocus;
    int32_t enabled = -1;
  } seen;
  std::unique_ptr<CSetupThread> worker = std::make_unique<CGatedWorker>(trace, [&] {
    app.performOnMain(
        [&] {
          ui::Window& w = *m_owner->window();
          seen.okHidden = state().m_ok.isHidden() && state().m_cancel.isHidden();
          seen.stopShown = !state().m_stop.isHidden();
          seen.stopEnabled = state().m_stop.isEnabled();
          seen.animating = state().m_verifyProgress.control()->isAnimating();
          seen.noFocus = w.firstResponder() == nullptr;
          seen.enabled = 0;
          for (ui::View* view : w.allSubviews())
            if (auto* control = dynamic_cast<ui::Control*>(view); control && control->isEnabled()) ++seen.enabled;
        },
        true);
    // A person clicks into the other window (a beep), types into the dialog's disabled address field
    // (refused) and clicks the other window's button by its own window (a beep).
    app.postEvent(ui::Event{ui::EEventType::leftMouseDown, 0, m_ids.otherButton, std::string(), -1, 0});
    app.postEvent(ui::Event{ui::EEventType::typeText, m_ids.window, m_ids.address, "ftp://elsewhere", -1, 0});
    app.postEvent(ui::Event{ui::EEventType::leftMouseDown, m_ids.other, m_ids.otherButton, std::string(), -1, 0});
    app.postEvent(ui::Event{ui::EEventType::typeText, m_ids.other, 0, "dropped", -1, 0});
  });
  const bool portEnabledBefore = state().m_enterCredentialPort.isEnabled();
  // The window page publishes at the end of each turn: the wait's turns count as turns.
  int32_t turns = 0;
  const int observer = app.addTurnObserver([&] { ++turns; });
  ASSERT_TRUE(state().waitForWorker(worker));
  app.removeTurnObserver(observer);
  EXPECT_GE(turns, 1);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(static_cast<CGatedWorker&>(*worker).m_result, "listed");
  EXPECT_TRUE(seen.okHidden);
  EXPECT_TRUE(seen.stopShown);
  EXPECT_TRUE(seen.stopEnabled);
  EXPECT_TRUE(seen.animating);
  EXPECT_TRUE(seen.noFocus);
  EXPECT_EQ(seen.enabled, 1) << "only Stop";
  EXPECT_EQ(app.beepCount(), beeps + 2);
  EXPECT_EQ(state().m_enterCredentialAddress.text(), address);

  // Afterwards: the buttons back (the browse button was shown on this page), Stop and the progress
  // gone, the controls enabled again except those that were off before.
  EXPECT_FALSE(state().m_ok.isHidden());
  EXPECT_FALSE(state().m_cancel.isHidden());
  EXPECT_FALSE(state().m_browseManually.isHidden());
  EXPECT_TRUE(state().m_stop.isHidden());
  EXPECT_TRUE(state().m_verifyProgress.isHidden());
  EXPECT_FALSE(state().m_verifyProgress.control()->isAnimating());
  EXPECT_TRUE(state().m_ok.isEnabled());
  EXPECT_TRUE(state().m_enterCredentialAddress.isEnabled());
  EXPECT_EQ(state().m_enterCredentialPort.isEnabled(), portEnabledBefore);
}

// The wait ends without a result when Stop is pressed, the dialog leaves the screen, or the worker
// cannot start (then with the failed run's result).
TEST_F(SetupWaitTest, StopOrTheDialogGoneAbandonsTheWorkerWhichFreesItself) {
  ui::Application& app = f.m_app;
  const struct {
    const char* what;
    std::function<void()> leave;  // from the worker's thread
  } rows[] = {
      {"the dialog gone", [&] { app.performOnMain([&] { m_owner->window()->orderOut(); }, false); }},
      {"Stop pressed",
       [&] { app.postEvent(ui::Event{ui::EEventType::leftMouseDown, m_ids.window, m_ids.stop, std::string(), -1, 0}); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m_owner->window()->makeKeyAndOrderFront();
    auto trace = std::make_shared<SWorkerTrace>();
    std::unique_ptr<CSetupThread> worker = std::make_unique<CGatedWorker>(trace, row.leave);
    EXPECT_FALSE(state().waitForWorker(worker));
    EXPECT_EQ(worker, nullptr);
    EXPECT_TRUE(trace->stopRequested);
    EXPECT_FALSE(state().m_ok.isHidden());
    EXPECT_TRUE(state().m_stop.isHidden());
    trace->gate.set_value();
    EXPECT_EQ(trace->destroyedSeen.wait_for(60s), std::future_status::ready);
  }
  // A Stop left set from before does not end the next wait.
  m_owner->window()->makeKeyAndOrderFront();
  EXPECT_TRUE(state().m_stopOperation);
  auto trace = std::make_shared<SWorkerTrace>();
  trace->gate.set_value();
  std::unique_ptr<CSetupThread> worker = std::make_unique<CGatedWorker>(trace);
  EXPECT_TRUE(state().waitForWorker(worker));
  // A worker whose thread cannot start: the wait ends at once with the failed run.
  worker = std::make_unique<CGatedWorker>(std::make_shared<SWorkerTrace>());
  worker->m_starter = [](void* (*)(void*), void*) -> SThreadHandle* { return nullptr; };
  ASSERT_TRUE(state().waitForWorker(worker));
  EXPECT_EQ(static_cast<CGatedWorker&>(*worker).m_error, "cannot start thread");
}

}  // namespace
