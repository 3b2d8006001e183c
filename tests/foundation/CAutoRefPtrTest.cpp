/*
 * Checks shared ownership through a reference-counting pointer by counting destructor calls in one
 * global counter. Each test resets the counter, then copies, assigns, attaches or releases holders
 * and compares the count to see when the object was freed. The last test does this from eight
 * threads at once.
 */
#include "foundation/CAutoRefPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/array.h"

namespace {

std::atomic<int> g_destroyed{0};

struct SBase {
  virtual ~SBase() = default;
};
struct SCounted : SBase {
  explicit SCounted(int v) : m_value(v) {}
  ~SCounted() override { g_destroyed.fetch_add(1); }
  int m_value;
};

TEST(CAutoRefPtr, TheLastOfThreeHoldersFreesTheObjectOnce) {
  g_destroyed = 0;
  CAutoRefPtr<SCounted> first(new SCounted(5));
  CAutoRefPtr<SCounted> second(first);
  CAutoRefPtr<SCounted> third;
  third = second;
  EXPECT_EQ(5, third->m_value);
  first.release();
  EXPECT_TRUE(first.isEmpty());
  second.release();
  EXPECT_EQ(0, g_destroyed.load());
  third.release();
  EXPECT_EQ(1, g_destroyed.load());
  third.release();  // an empty holder releases nothing
  EXPECT_EQ(1, g_destroyed.load());
}

TEST(CAutoRefPtr, AttachingToASharingHolderLeavesTheOtherObjectAlive) {
  g_destroyed = 0;
  CAutoRefPtr<SCounted> a(new SCounted(1));
  CAutoRefPtr<SCounted> b(a);
  // b gives up its share of object 1 and takes object 2; a still holds object 1, so nothing is
  // destroyed.
  b.attach(new SCounted(2));
  EXPECT_EQ(0, g_destroyed.load());
  EXPECT_EQ(1, a->m_value);
  EXPECT_EQ(2, b->m_value);
  a = a;  // assigning a holder to itself keeps its share
  b = a;  // b's own object goes
  EXPECT_EQ(1, g_destroyed.load());
  EXPECT_EQ(a.get(), b.get());
  a.attach(nullptr);
  EXPECT_TRUE(a.isEmpty());
  // b is now the last holder of object 1, which must survive a letting go of it.
  EXPECT_EQ(1, b->m_value);
}

TEST(CAutoRefPtr, DestroysThroughTheVirtualDestructorAndHoldsArrays) {
  g_destroyed = 0;
  {
    CAutoRefPtr<SBase> base(new SCounted(3));
    // Both holders know the object only as SBase, so the counter moves only if the virtual
    // destructor is used.
    CAutoRefPtr<SBase> copy = base;
  }
  EXPECT_EQ(1, g_destroyed.load());

  CAutoRefPtr<array<TString> > names(new array<TString>);
  names->add("one");
  CAutoRefPtr<array<TString> > shared(names);
  names.release();
  EXPECT_STREQ("one", (*shared)[0].c_str());
}

TEST(CAutoRefPtr, HoldersCopiedAndReleasedOnManyThreadsFreeTheObjectOnce) {
  g_destroyed = 0;
  CAutoRefPtr<SCounted> master(new SCounted(9));
  std::vector<std::thread> threads;
  std::atomic<int> wrongValues{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        // Each pass takes and drops two shares, 320,000 over all threads. master keeps its own
        // share throughout, so the count must not reach zero before its release.
        CAutoRefPtr<SCounted> copy(master);
        CAutoRefPtr<SCounted> other;
        other = copy;
        if (other->m_value != 9) wrongValues.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, wrongValues.load());
  EXPECT_EQ(0, g_destroyed.load());
  master.release();
  EXPECT_EQ(1, g_destroyed.load());
}

}  // namespace
