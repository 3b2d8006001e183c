/*
 * Checks resolveHost against names and numeric forms that resolve, a name that fails with the
 * resolver's text, and a lookup that hangs until the feedback stops it. The hanging case has two
 * halves. The outer test starts this suite again with RESOLVER_CHILD set, and the child test swaps
 * the resolver configuration inside its own mount namespace before it makes the call. A skip in
 * the child becomes a skip of the outer test, and a failure comes back through the exit status.
 */
#include "net/CResolveHostOperation.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "tests/net/ChildRun.h"
#include "tests/support/TimeLimits.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

TEST(CResolveHostOperationTest, NumericAndKnownNamesResolve) {
  const struct {
    const char* host;
    // The expected text is the normalised dotted address: in "127.1" the last number fills the
    // remaining three bytes, which gives 127.0.0.1.
    const char* address;
  } cases[] = {{"10.0.0.5", "10.0.0.5"}, {"127.0.0.2", "127.0.0.2"}, {"localhost", "127.0.0.1"}, {"127.1", "127.0.0.1"}};
  for (const auto& c : cases) {
    TString address;
    EErrorCode status;
    resolveHost(c.host, 80, address, nullptr, status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(c.address, std::string(address.c_str())) << c.host;
  }
}

TEST(CResolveHostOperationTest, UnknownNameGivesTheResolverText) {
  TString address;
  EErrorCode status;
  // The ending .invalid is reserved and never registered, so this lookup cannot start to succeed
  // one day.
  resolveHost("no-such-host.invalid", 443, address, nullptr, status);
  EXPECT_EQ("cannot resolve domain name no-such-host.invalid, port 443, hostname or servname not provided, or not "
            "known ( error " +
                std::to_string(EAI_NONAME) + " )",
            std::string(status.m_message.c_str()));
  EXPECT_EQ(2, status.m_level);
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_FALSE(status.m_bAccessDenied);
  EXPECT_TRUE(address.isEmpty());
}

// A stop during a lookup that hangs returns within about a second; the lookup ends on its own
// later. The name server is made silent in a child run: its own mount namespace puts a resolver
// configuration naming a local UDP socket that never answers over the system's.
TEST(CResolveHostOperationTest, StopDuringSlowLookupReturnsSoon) {
  testsupport::CTempFolder root;
  std::string output;
  const int exitStatus =
      nettest::runSuiteInChild("ResolverChild.*", root.path(), {{"RESOLVER_CHILD", "1"}}, output);
  // Must come before the exit status check: a skipped test still ends the run with 0, so the outer
  // test would pass without having measured anything.
  if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
  EXPECT_EQ(0, exitStatus) << output;
}

TEST(ResolverChild, StopDuringSlowLookup) {
  if (!getenv("RESOLVER_CHILD")) GTEST_SKIP() << "runs in a child run";
  // Bound but never read. Without the bind the kernel would report the port as unreachable and the
  // lookup would fail at once instead of hanging.
  const int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  inet_pton(AF_INET, "127.0.0.53", &a.sin_addr);
  if (bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) GTEST_SKIP() << "cannot bind 127.0.0.53:53";
  // The mounts are made private after the unshare, so the bind mount below does not spread to the
  // system's namespace.
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    GTEST_SKIP() << "no mount namespace here";
  testsupport::CTempFolder folder;
  const std::string conf = folder.sub("resolv.conf");
  // Two attempts of five seconds keep the lookup busy for about ten seconds, so a return within
  // the limit has to come from the stop.
  ASSERT_TRUE(testsupport::writeFileBytes(conf, "nameserver 127.0.0.53\noptions timeout:5 attempts:2\n"));
  if (mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot replace the resolver configuration";

  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(1);
  TString address;
  EErrorCode status;
  const auto start = std::chrono::steady_clock::now();
  resolveHost("slow-name.example", 80, address, &feedback, status);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ("stopped", std::string(status.m_message.c_str()));
  EXPECT_LT(waited, testsupport::realTimeLimit(1.0));
  EXPECT_TRUE(address.isEmpty());
  umount("/etc/resolv.conf");
}
