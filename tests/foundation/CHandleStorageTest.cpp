/*
 * Checks CHandleStorage, a table that gives each stored value a small integer handle and remembers
 * which thread added it. Each test builds its own table, so numbering starts at 0. The first two
 * tests fix the numbering and the error texts on one thread. The next two add handles from a
 * worker, join it, and then work on them from the test's thread, which takes a live CHandleSweep
 * on that table. The last one runs eight threads against one table and compares the numbers they
 * still hold after joining them.
 */
#include "foundation/CHandleStorage.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/threadid.h"

namespace {

struct SFolderRecord {
  // Stays at -1 throughout; the records are told apart by m_path alone.
  int m_fd = -1;
  TString m_path;
};

TEST(CHandleStorage, HandsOutTheLowestFreeNumber) {
  CHandleStorage<int> table;
  EXPECT_EQ(0, table.addHandle(100));
  EXPECT_EQ(1, table.addHandle(101));
  EXPECT_EQ(2, table.addHandle(102));
  EErrorCode status;
  table.removeHandle(1, status);
  EXPECT_TRUE(status.isSuccess());
  EXPECT_EQ(1, table.addHandle(103));
  // With 1 reused, 0 to 2 are all taken again, so the next value gets 3.
  EXPECT_EQ(3, table.addHandle(104));
  int value = 0;
  table.provideHandle(1, value, status);
  EXPECT_EQ(103, value);
  EXPECT_EQ(4u, table.count());
}

TEST(CHandleStorage, UnknownNumbersFailAndLeaveTheValueAlone) {
  CHandleStorage<int> table;
  table.addHandle(7);
  EErrorCode status;
  table.removeHandle(0, status);
  // 0 was issued and then removed, 5 was not issued at all, and the other two lie at the ends of
  // the range: a negative number and the largest int32_t.
  for (int32_t handle : {-1, 0, 5, 2147483647}) {
    int value = 42;
    // The status already holds a failure, to show that the lookup's own message replaces it.
    status.setFailure("earlier failure");
    table.provideHandle(handle, value, status);
    EXPECT_STREQ("cannot provide handle", status.m_message.c_str()) << handle;
    EXPECT_EQ(2, status.m_level);
    EXPECT_FALSE(status.m_bAccessDenied || status.m_bNetwork || status.m_bNoRetry);
    EXPECT_EQ(42, value);

    status.clear();
    table.removeHandle(handle, status);
    EXPECT_STREQ("cannot remove handle", status.m_message.c_str()) << handle;
    EXPECT_EQ(2, status.m_level);
  }
  // The failed removals must not disturb which numbers are free: 0 is still the lowest.
  EXPECT_EQ(0, table.addHandle(8));
}

TEST(CHandleStorage, RecordsTheOpeningThreadSoItsLeftoversCanBeClosed) {
  CHandleStorage<SFolderRecord> table;
  int32_t mine = platform::currentThreadId();
  SFolderRecord record;
  record.m_path = "/here";
  EXPECT_EQ(0, table.addHandle(record));
  int32_t other = -1;
  std::thread worker([&] {
    other = platform::currentThreadId();
    SFolderRecord theirs;
    theirs.m_path = "/there";
    table.addHandle(theirs);
    table.addHandle(theirs);
  });
  worker.join();
  // With equal ids the loop below would also close this thread's handle 0, so the test ends here
  // in that case.
  ASSERT_NE(mine, other);

  SFolderRecord found;
  EXPECT_EQ(0, table.firstHandleOf(mine, &found));
  EXPECT_STREQ("/here", found.m_path.c_str());

  // Close every handle the worker left open, newest first, asking again after each close. Only a
  // sweep reaches another thread's handles.
  std::vector<int32_t> closed;
  {
    CHandleSweep<SFolderRecord> sweep(table);
    for (int32_t h; (h = table.lastHandleOf(other)) != -1;) {
      EErrorCode status;
      table.removeHandle(h, status);
      // This has to leave the test on failure: a handle that stayed in the table would be returned
      // by lastHandleOf again and the loop would not end.
      ASSERT_TRUE(status.isSuccess());
      closed.push_back(h);
    }
  }
  EXPECT_EQ((std::vector<int32_t>{2, 1}), closed);
  EXPECT_EQ(1u, table.count());
  // Only handle 0 is left and it belongs to this thread, yet thread id -1 finds it, so -1 does not
  // have to equal the owner's id.
  EXPECT_EQ(0, table.firstHandleOf(-1));
  table.removeAll();
  EXPECT_EQ(-1, table.firstHandleOf(-1));
}

// A stale number held by one thread must never reach the file another thread opened under it.
TEST(CHandleStorage, AnotherThreadsHandleIsRefusedAndKept) {
  CHandleStorage<int> table;
  int32_t theirs = -1;
  std::thread worker([&] { theirs = table.addHandle(77); });
  worker.join();

  int value = 5;
  EErrorCode status;
  EXPECT_EQ(handle_foreign, table.provideHandle(theirs, value, status));
  EXPECT_STREQ("handle 0 was opened by another thread", status.m_message.c_str());
  EXPECT_EQ(2, status.m_level);
  EXPECT_TRUE(status.m_bNoRetry);
  EXPECT_EQ(5, value);

  status.clear();
  EXPECT_EQ(handle_foreign, table.removeHandle(theirs, status));
  EXPECT_STREQ("handle 0 was opened by another thread", status.m_message.c_str());
  EXPECT_EQ(1u, table.count());

  status.clear();
  EXPECT_FALSE(lookUpHandle(table, theirs, value, "cannot read file", status));
  EXPECT_STREQ("cannot read file: handle 0 was opened by another thread", status.m_message.c_str());
  // The status still holds the refusal from the call before; the new text replaces it. The
  // caller's words come first, then the reason.
  EXPECT_FALSE(lookUpHandle(table, 9, value, "cannot read file", status));
  EXPECT_STREQ("cannot read file: cannot find appropriate handle", status.m_message.c_str());

  // A sweep on this thread reaches it; once the sweep ends the refusal is back.
  {
    CHandleSweep<int> sweep(table);
    EXPECT_EQ(handle_found, table.provideHandle(theirs, value, status));
    EXPECT_EQ(77, value);
  }
  EXPECT_EQ(handle_foreign, table.provideHandle(theirs, value, status));
}

TEST(CHandleStorage, ConcurrentThreadsNeverShareANumber) {
  CHandleStorage<int> table;
  const int kThreads = 8, kHeld = 50, kRounds = 20;
  // One set per thread, filled only by its owner and read after the joins, so the sets need no
  // lock.
  std::vector<std::set<int32_t> > held(kThreads);
  std::vector<bool> valuesMatched(kThreads, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<int32_t> mine;
        // i stays below 1000, so no two threads store the same value and a mixed-up handle shows
        // in the value read back.
        for (int i = 0; i < kHeld; ++i) mine.push_back(table.addHandle(t * 1000 + i));
        for (int i = 0; i < kHeld; ++i) {
          int value = -1;
          EErrorCode status;
          table.provideHandle(mine[i], value, status);
          if (value != t * 1000 + i) valuesMatched[t] = false;
        }
        if (round == kRounds - 1) {
          held[t].insert(mine.begin(), mine.end());
          break;  // keep the last round's handles to compare across threads
        }
        for (int32_t h : mine) {
          EErrorCode status;
          table.removeHandle(h, status);
          if (status.isFailure()) valuesMatched[t] = false;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(valuesMatched[t]) << "thread " << t << " saw another thread's value";
    all.insert(held[t].begin(), held[t].end());
  }
  EXPECT_EQ(static_cast<size_t>(kThreads * kHeld), all.size());
  // At most 8 * 50 = 400 handles are open at once, so the lowest free number is at most 399; 400
  // distinct numbers then fill 0 to 399 exactly.
  EXPECT_EQ(kThreads * kHeld - 1, *all.rbegin()) << "numbers stay dense";
}

}  // namespace
