#include "foundation/CHandleStorage.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/threadid.h"

namespace {

struct SFolderRecord {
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
  for (int32_t handle : {-1, 0, 5, 2147483647}) {
    int value = 42;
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
  ASSERT_NE(mine, other);

  SFolderRecord found;
  EXPECT_EQ(0, table.firstHandleOf(mine, &found));
  EXPECT_STREQ("/here", found.m_path.c_str());

  // Close every handle the worker left open, asking again after each close.
  int closed = 0;
  table.lock();
  for (int32_t h; (h = table.firstHandleOf(other)) != -1; ++closed) {
    EErrorCode status;
    table.removeHandle(h, status);
    ASSERT_TRUE(status.isSuccess());
  }
  table.unlock();
  EXPECT_EQ(2, closed);
  EXPECT_EQ(1u, table.count());
  EXPECT_EQ(0, table.firstHandleOf(-1));
  table.removeAll();
  EXPECT_EQ(-1, table.firstHandleOf(-1));
}

TEST(CHandleStorage, ConcurrentThreadsNeverShareANumber) {
  CHandleStorage<int> table;
  const int kThreads = 8, kHeld = 50, kRounds = 20;
  std::vector<std::set<int32_t> > held(kThreads);
  std::vector<bool> valuesMatched(kThreads, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<int32_t> mine;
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
  EXPECT_EQ(kThreads * kHeld - 1, *all.rbegin()) << "numbers stay dense";
}

}  // namespace
