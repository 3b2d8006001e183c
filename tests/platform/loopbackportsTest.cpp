// The ports tests give the servers they start (tests/support/LoopbackServer.h): servers of tests
// running at once must never be handed one port, nor one an outgoing connection can take first.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "tests/support/LoopbackServer.h"

namespace {

std::set<int> takePorts(int count) {
  std::set<int> ports;
  for (int i = 0; i < count; ++i) ports.insert(testsupport::unusedLoopbackPort());
  return ports;
}

}  // namespace

TEST(LoopbackPorts, OutsideTheEphemeralRangeAndNeverTwiceAcrossProcesses) {
  int low = 0, high = 0;
  FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re");
  ASSERT_NE(range, nullptr);
  ASSERT_EQ(std::fscanf(range, "%d %d", &low, &high), 2);
  std::fclose(range);

  std::set<int> mine = takePorts(20);
  ASSERT_EQ(mine.size(), 20u);

  // A child forked now goes on from where this process's search stands, and so would meet the ports
  // this process takes next, were they not held against each other.
  int toChild[2], fromChild[2];
  ASSERT_EQ(pipe(toChild), 0);
  ASSERT_EQ(pipe(fromChild), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(toChild[1]);
    int ports[20];
    int i = 0;
    for (int port : takePorts(20)) ports[i++] = port;
    const bool sent = write(fromChild[1], ports, sizeof ports) == static_cast<ssize_t>(sizeof ports);
    char done;
    (void)!read(toChild[0], &done, 1);  // holds its ports until the parent took its own
    _exit(sent ? 0 : 1);
  }
  int theirs[20] = {};
  const bool received = read(fromChild[0], theirs, sizeof theirs) == static_cast<ssize_t>(sizeof theirs);
  for (int port : takePorts(20)) mine.insert(port);
  close(toChild[1]);
  int status = 0;
  waitpid(child, &status, 0);
  close(toChild[0]);
  close(fromChild[0]);
  close(fromChild[1]);
  ASSERT_TRUE(received);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mine.size(), 40u);

  for (int port : theirs) EXPECT_EQ(mine.count(port), 0u) << port << " given to both processes";
  mine.insert(theirs, theirs + 20);
  for (int port : mine) {
    EXPECT_GT(port, 0);
    EXPECT_TRUE(port < low || port > high) << port << " lies in the ephemeral range " << low << "-" << high;
    // Nothing listens there: a connection is refused.
    EXPECT_FALSE(testsupport::loopbackPortAccepts(port)) << port;
  }
}
