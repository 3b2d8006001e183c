/*
 * Tests the engine without worker threads: its reentrancy guard, the calls it refuses, the opening
 * of the storage and the rollback of an unfinished computer transaction. Each test builds an
 * engine over a feedback and a statistic, calls it directly and then reads its public fields. The
 * guard test runs operations on several threads, and a gate fixes their order. The rollback test
 * works on real files in a temporary folder and checks what is left on disk.
 */
#include "engine/runs/CBackup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/txn/CTransOper.h"
#include "engine/txn/CTransactionJournal.h"
#include "filesystem/CNullFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CCalculate.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

// A blocking engine operation for the guard: it enters the engine's scope and, when it owns it, waits
// until released.
struct SGate {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
};

// Returns with a failed status when another thread owns the engine's guard, and otherwise holds
// the guard until released is set. The lock on the gate is declared after the scope, so it is
// dropped first and the guard is given up last, as the function returns.
void blockingOperation(CBackup& engine, SGate& gate, EErrorCode& status) {
  status.clear();
  CReentrantScope scope(engine.m_guard, status);
  if (!scope.owns()) return;
  std::unique_lock<std::mutex> lock(gate.lock);
  gate.entered = true;
  gate.changed.notify_all();
  // The wait gives up gate.lock, so the test can take it to set released. The 30 second limit ends
  // the operation even if nobody does.
  gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.released; });
}

TEST(CBackup, ASecondOperationFailsAtOnceWhileTheFirstOwnsTheGuard) {
  CStatistic statistic;
  CBackup engine(&g_defaultFeedback, &statistic);
  SGate gate;
  EErrorCode first, second, third;
  std::thread running([&] { blockingOperation(engine, gate, first); });
  {
    std::unique_lock<std::mutex> lock(gate.lock);
    // The second call must not start before the first owns the guard, or it could win the guard
    // itself and block. The predicate also covers a notification sent before this wait began.
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.entered; }));
  }
  std::thread([&] { blockingOperation(engine, gate, second); }).join();  // returns at once
  EXPECT_STREQ("Internal Tessaly problem: Reentrant guard. Ask the support", second.m_message.c_str());
  EXPECT_EQ(2, second.m_level);
  {
    // The first thread is still running, so the flag is read under the guard's own lock.
    CTyLockGuard guard(engine.m_guard.m_lock);
    EXPECT_TRUE(engine.m_guard.m_bentered);  // the first still owns it
  }
  {
    std::lock_guard<std::mutex> lock(gate.lock);
    gate.released = true;
    gate.changed.notify_all();
  }
  // Joining comes before reading first, which the other thread writes, and before the third call,
  // which needs the guard free. released stays true, so that call passes the wait at once.
  running.join();
  EXPECT_TRUE(first.isSuccess());
  blockingOperation(engine, gate, third);  // accepted once the first has ended
  EXPECT_TRUE(third.isSuccess());
  EXPECT_FALSE(engine.m_guard.m_bentered);
}

TEST(CBackup, PlainEngineRefusesTheWalkAndUsesTheProcessWideCalculator) {
  CStatistic statistic;
  CBackup engine(&g_defaultFeedback, &statistic);
  EXPECT_EQ(-1, engine.m_threadNumber);
  EXPECT_EQ(1800, engine.m_schedule.m_schedulePeriod);
  EXPECT_EQ(604800, engine.m_schedule.m_verifyPeriod);
  EErrorCode status;
  engine.continueFolder(false, status, &g_defaultFeedback);
  EXPECT_STREQ("CBackup does not support continueFolder", status.m_message.c_str());
  engine.copyFolder("/a", "/b", "", "", 0, 0, status);
  EXPECT_STREQ("CBackup does not support copyFolder", status.m_message.c_str());
  engine.startThreads(status, &g_defaultFeedback, 0);
  EXPECT_TRUE(status.isSuccess());
  // A failure is planted so that the success below shows finishThreads resetting the status.
  status.setFailure("x");
  bool interrupted = false;
  engine.finishThreads(interrupted, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(nullptr, engine.transOperExecutor());
  EXPECT_EQ(&g_calculate, engine.calculator());
}

TEST(CBackup, InitHistoryFileSystemEmptiesTheChangeListOnlyWhenAsked) {
  testsupport::CRedirectedSystem system;
  testsupport::CTempFolder storage;
  // Both passes share the storage folder but build a new engine, so the pending change and the
  // event number start out the same each time.
  for (bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "clear" : "keep");
    CStatistic statistic;
    testsupport::CRecordingFeedback feedback;
    CBackup engine(&feedback, &statistic);
    engine.m_option.m_storageLocation = storage.path().c_str();
    array<TString> rules;
    rules.add(system.home().c_str());
    engine.m_backupSelection.m_include.setPaths(rules);
    CTyCriticalSection* held = nullptr;
    engine.m_folderChanges.lockParentFolder("/home/a", held)->m_recursively = true;
    // The lookup hands back a held section through its second argument, and the caller must unlock
    // it once the entry is written.
    held->unlock();
    engine.m_monitor.m_lastEvents["/"] = 12;
    EErrorCode status;
    engine.initHistoryFileSystem(clear, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(clear, engine.m_folderChanges.isEmpty());
    // One event number was stored above, so 0 entries means it was dropped with the change list
    // and 1 means both were kept.
    EXPECT_EQ(clear ? 0u : 1u, engine.m_monitor.m_lastEvents.count());
    ASSERT_NE(nullptr, engine.m_pStorageFileSystem);
    EXPECT_STREQ(storage.path().c_str(), engine.m_pStorageFileSystem->location().c_str());
    CLocalFileSystem* local = dynamic_cast<CLocalFileSystem*>(engine.m_pStorageFileSystem);
    ASSERT_NE(nullptr, local);
    EXPECT_EQ(&feedback, local->unixSide().feedback());
    EXPECT_EQ(&feedback, engine.m_localFileSystem.unixSide().feedback());
    // The selection is ready, with the storage excluded.
    SNode node;
    node.type = node_folder;
    TString reason;
    int32_t pattern;
    EXPECT_TRUE(engine.m_backupSelection.isPathIncluded(system.home().c_str(), node, reason, pattern));
    EXPECT_FALSE(engine.m_backupSelection.isPathIncluded(storage.path().c_str(), node, reason, pattern));
  }
}

TEST(CBackup, AnUnknownStorageLocationGivesTheNullFileSystem) {
  CStatistic statistic;
  CBackup engine(&g_defaultFeedback, &statistic);
  // An unknown scheme, a relative path and an empty location all end in the null file system with
  // a successful status, so the status alone does not tell a caller that no real storage was
  // opened.
  for (const char* location : {"xyz://server/backups", "relative/path", ""}) {
    SCOPED_TRACE(location);
    engine.m_option.m_storageLocation = location;
    EErrorCode status;
    engine.initHistoryFileSystem(false, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_NE(nullptr, dynamic_cast<CNullFileSystem*>(engine.m_pStorageFileSystem));
  }
  engine.resetStorageFileSystem(true);
  EXPECT_EQ(nullptr, engine.m_pStorageFileSystem);
}

}  // namespace

namespace {

TEST(CBackup, AnUnfinishedComputerTransactionIsRolledBackBeforeAnythingElse) {
  testsupport::CTempFolder folder;
  const std::string computer = folder.sub(".computer");
  ASSERT_EQ(0, mkdir(computer.c_str(), 0755));
  ASSERT_EQ(0, mkdir((computer + "/.savednodes").c_str(), 0755));
  ASSERT_TRUE(testsupport::writeFileBytes(computer + "/backup.destination", "description"));
  CStatistic statistic;
  testsupport::CRecordingFeedback feedback;
  CBackup engine(&feedback, &statistic);
  engine.m_option.m_storageLocation = folder.path().c_str();
  engine.resetStorageFileSystem(false);

  EErrorCode status;
  engine.rollbackComputerTransaction(computer.c_str(), engine.calculator(), &feedback, status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(feedback.messages().empty());  // nothing to do, nothing said

  // A transaction that replaced the description and then failed on an upload whose source is gone.
  CUnixFileSystem source;
  source.setup(CStorageLocation(), "", "");
  CTransactionJournal failing(0, true, 0);
  // Size 11 is the length of "description", the content written above.
  failing.addDelete(nullptr, "backup.destination", SNode{.type = node_file, .size = 11}, engine.m_pStorageFileSystem,
                    nullptr, 0, status);
  ASSERT_TRUE(status.isSuccess());
  failing.add("new", TString(), status);
  CTransOper* upload = failing.newOperation(nullptr, oper_upload, status);
  upload->m_sourcePath = folder.sub("missing").c_str();
  upload->m_target = "new";
  upload->m_nodeType = node_file;
  uint32_t mode = verify_nodesfiles;
  failing.execute(
      SRunContext{.m_local = &source, .m_storage = engine.m_pStorageFileSystem, .m_feedback = &g_defaultFeedback},
      computer.c_str(), computer.c_str(), &mode, nullptr, false, status);
  ASSERT_TRUE(status.isFailure());

  // status still carries the failure of execute, so success here also shows that the rollback
  // resets it.
  engine.rollbackComputerTransaction(computer.c_str(), engine.calculator(), &feedback, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(computer + "/backup.destination", bytes));
  EXPECT_EQ("description", bytes);
  struct stat info;
  // lstat has to fail, which shows that the rollback also removed the journal.
  EXPECT_NE(0, lstat((computer + "/.savednodes/nodes.journal").c_str(), &info));
  auto messages = feedback.messages();
  // Other messages may come between, so just the first and the last are compared.
  ASSERT_LE(2u, messages.size());
  EXPECT_EQ(std::make_pair(1, "Transaction for computer " + computer + " is not finished - roll back"), messages.front());
  EXPECT_EQ(std::make_pair(1, "Transaction for computer " + computer + " rolled back"), messages.back());
  EErrorCode ignored;
  source.destroy(ignored);
}

}  // namespace
