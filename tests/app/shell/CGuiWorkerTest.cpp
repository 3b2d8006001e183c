// The GUI worker: posting order, cancel, stop, the hand-back to the main thread and its checkStop.
#include "app/shell/CGuiWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/IAsyncGuiCommand.h"
#include "foundation/CTyEvent.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace {

using shelltest::runUntil;

// What the commands of one test wrote: execute and ready order, and the commands freed.
struct SJournal {
  // Called on the worker thread while the test may be reading on the main thread, hence the lock.
  // The reader below returns a copy, so nobody walks the list outside the lock.
  void addExecuted(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock);
    executedNames.push_back(name);
  }
  std::vector<std::string> executed() {
    std::lock_guard<std::mutex> guard(lock);
    return executedNames;
  }
  std::mutex lock;
  std::vector<std::string> executedNames;  // written on the worker thread
  std::vector<std::string> readied;        // main thread
  // Atomic because a command can be freed while another thread looks at the count.
  std::atomic<int> freed{0};
};

// The optional events let a test steer the worker: started tells that execute was entered, gate
// keeps it there, and finished tells that the name is in the journal.
class CJournalCommand : public IAsyncGuiCommand {
 public:
  CJournalCommand(SJournal& journal, std::string name, CTyEvent* gate = nullptr, CTyEvent* started = nullptr,
                  CTyEvent* finished = nullptr)
      : m_journal(journal), m_name(std::move(name)), m_gate(gate), m_started(started), m_finished(finished) {}
  ~CJournalCommand() override { ++m_journal.freed; }
  void execute(CGuiWorker& worker) override {
    // Signalled before the gate is waited for. In the other order, a test that waits for started
    // before it opens the gate would be stuck.
    if (m_started) m_started->set();
    if (m_gate) m_gate->wait(60);
    EErrorCode status;
    m_stopSeen = worker.checkStop(status);
    m_journal.addExecuted(m_name);
    if (m_finished) m_finished->set();
  }
  void ready() override {
    CTyLockGuard guard(m_lock);
    // A stopped command comes back like any other but leaves before it writes, so readied holds
    // just those that were allowed to take effect.
    if (m_stopped.load()) return;
    m_journal.readied.push_back(m_name);
    // Runs while this command's own lock is still held, so the callback should not wait for
    // anything that needs that lock.
    if (m_then) m_then();
  }
  std::function<void()> m_then;  // runs inside ready
  bool m_stopSeen = false;

 private:
  SJournal& m_journal;
  std::string m_name;
  CTyEvent* m_gate;
  CTyEvent* m_started;
  CTyEvent* m_finished;
};

// m_worker is declared last and so destroyed first. Its destructor frees commands that still count
// themselves in m_journal, which therefore has to outlive it, as do the owner and the application.
struct SWorkerFixture {
  SWorkerFixture() {
    m_command.owner = &m_owner;
    m_owner.m_worker = &m_worker;
  }
  ui::Application m_app;
  CGuiCommand m_command;
  shelltest::CRecordingOwner m_owner;
  SJournal m_journal;
  CGuiWorker m_worker{&m_command};
};

TEST(CGuiWorkerTest, CommandsRunAndComeBackInPostingOrderAndAreFreed) {
  SWorkerFixture f;
  ASSERT_TRUE(f.m_worker.start());
  for (const char* name : {"a", "b", "c"}) f.m_worker.post(new CJournalCommand(f.m_journal, name));
  // Being freed is the last thing that happens to a command, so once three are freed the executed
  // and readied lists are complete.
  ASSERT_TRUE(runUntil(f.m_app, [&] { return f.m_journal.freed == 3; }));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), f.m_journal.executed());
  EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), f.m_journal.readied);
  EXPECT_EQ(0u, f.m_worker.runningCount());
}

TEST(CGuiWorkerTest, CancelFreesThePendingAndStopsTheRunningOne) {
  SWorkerFixture f;
  ASSERT_TRUE(f.m_worker.start());
  CTyEvent gate, started;
  f.m_worker.post(new CJournalCommand(f.m_journal, "running", &gate, &started));
  // Once the first command is known to be inside execute, the next two must stay pending, since
  // the worker has one thread and the gate is shut.
  ASSERT_TRUE(started.wait(60));
  f.m_worker.post(new CJournalCommand(f.m_journal, "pending 1"));
  f.m_worker.post(new CJournalCommand(f.m_journal, "pending 2"));
  f.m_worker.cancel();
  // Checked before the main loop runs: cancel itself frees the two pending commands. The running
  // one is still in use by the worker and is freed when it comes back, which makes three.
  EXPECT_EQ(2, f.m_journal.freed.load());
  EXPECT_EQ(0u, f.m_worker.pendingCount());
  gate.set();
  ASSERT_TRUE(runUntil(f.m_app, [&] { return f.m_journal.freed == 3; }));
  // Cancel does not break into execute, so the running command still writes its name there; its
  // ready then sees the stop and adds nothing.
  EXPECT_EQ(std::vector<std::string>{"running"}, f.m_journal.executed());
  EXPECT_TRUE(f.m_journal.readied.empty()) << "a stopped command changes nothing when it comes back";
}

TEST(CGuiWorkerTest, StopEndsAWaitingThreadAndCheckStopAnswersUntilTheNextPost) {
  SWorkerFixture f;
  ASSERT_TRUE(f.m_worker.start());
  EErrorCode status;
  EXPECT_FALSE(f.m_worker.checkStop(status));
  f.m_worker.stop();
  EXPECT_FALSE(f.m_worker.isRunning());
  ASSERT_TRUE(f.m_worker.checkStop(status));
  EXPECT_STREQ("stopped", status.m_message.c_str());
  EXPECT_EQ(2, status.m_level);
  EXPECT_FALSE(status.m_bAccessDenied || status.m_bNetwork || status.m_bNoRetry);
  // Posting clears the stopped answer but does not start a thread again, so the command stays
  // pending until the worker's destructor frees it.
  f.m_worker.post(new CJournalCommand(f.m_journal, "late"));
  EErrorCode after;
  EXPECT_FALSE(f.m_worker.checkStop(after));
  EXPECT_EQ(1u, f.m_worker.pendingCount()) << "no thread runs it any more";
}

TEST(CGuiWorkerTest, AnUnknownCommandIsNotTakenAndChangesNothing) {
  SWorkerFixture f;
  // On the stack on purpose: a worker that took it for its own would free memory that was never
  // allocated with new. The worker is not started, so "kept" stays pending.
  CJournalCommand stranger(f.m_journal, "stranger");
  f.m_worker.post(new CJournalCommand(f.m_journal, "kept"));
  EXPECT_FALSE(f.m_worker.commandReady(&stranger));
  EXPECT_EQ(1u, f.m_worker.pendingCount());
  EXPECT_TRUE(f.m_journal.readied.empty());
}

TEST(CGuiWorkerTest, AReadyThatPostsToItsOwnWorkerDoesNotDeadlock) {
  SWorkerFixture f;
  ASSERT_TRUE(f.m_worker.start());
  auto* first = new CJournalCommand(f.m_journal, "first");
  // ready runs inside the worker's hand-back. If the worker held its queue lock during that call,
  // this post would wait for it forever.
  first->m_then = [&] { f.m_worker.post(new CJournalCommand(f.m_journal, "second")); };
  f.m_worker.post(first);
  ASSERT_TRUE(runUntil(f.m_app, [&] { return f.m_journal.freed == 2; }));
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), f.m_journal.readied);
}

TEST(CGuiWorkerTest, DestroyingAWorkerFreesItsCommandsAndDisarmsQueuedHandBacks) {
  // Built by hand instead of with SWorkerFixture, because here the worker has to die while the
  // application lives on with a hand-back still in its queue.
  ui::Application app;
  CGuiCommand command;
  shelltest::CRecordingOwner owner;
  command.owner = &owner;
  SJournal journal;
  {
    CGuiWorker worker(&command);
    owner.m_worker = &worker;
    ASSERT_TRUE(worker.start());
    CTyEvent finished;
    worker.post(new CJournalCommand(journal, "handed back", nullptr, nullptr, &finished));
    worker.post(new CJournalCommand(journal, "second"));
    // This waits without running the main loop, so the hand-back of the first command cannot be
    // carried out before the worker is destroyed.
    ASSERT_TRUE(finished.wait(60));
    worker.cancel();
  }
  // Whether "second" was still pending at the cancel or already running is left open; either way
  // both commands are freed once the worker is gone.
  EXPECT_EQ(2, journal.freed.load());
  // The hand-back queued for the main thread finds no worker and does nothing.
  app.runUntilIdle();
  EXPECT_EQ(0, owner.m_readyCount);
}

}  // namespace
