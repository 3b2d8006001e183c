// One step of a thread's run loop: a descriptor that is ready is served whatever the wait, even none.
#include "platform/runloop.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A source backed by a pipe: post() makes the read end ready and perform() counts the byte it
// takes out. It reports no pending work, so only the descriptor can show that it needs serving.
class CPipeSource : public platform::IRunLoopSource {
 public:
  CPipeSource() { EXPECT_EQ(0, ::pipe(m_ends)); }
  ~CPipeSource() override {
    ::close(m_ends[0]);
    ::close(m_ends[1]);
  }
  int waitDescriptor() const override { return m_ends[0]; }
  bool hasPendingWork() const override { return false; }
  void perform() override {
    char byte;
    // A byte left in the pipe would keep the descriptor ready, and the next round's first step
    // would not time out.
    if (::read(m_ends[0], &byte, 1) == 1) ++m_performed;
  }
  void post() { ASSERT_EQ(1, ::write(m_ends[1], "x", 1)); }
  int m_performed = 0;

 private:
  int m_ends[2] = {-1, -1};
};

TEST(RunLoopOnce, AReadyDescriptorIsServedWithoutAWait) {
  CPipeSource source;
  platform::addRunLoopSource(&source);
  for (double wait : {0.0, -1.0, 0.001}) {
    SCOPED_TRACE(wait);
    source.m_performed = 0;
    EXPECT_EQ(platform::runRunLoopOnce(wait), platform::ERunLoopResult::timedOut);
    source.post();
    EXPECT_EQ(platform::runRunLoopOnce(wait), platform::ERunLoopResult::handledSource);
    EXPECT_EQ(source.m_performed, 1);
  }
  // With its only source removed, the loop reports finished instead of timedOut.
  platform::removeRunLoopSource(&source);
  EXPECT_EQ(platform::runRunLoopOnce(0), platform::ERunLoopResult::finished);
}

}  // namespace
