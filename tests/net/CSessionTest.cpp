/*
 * Drives initiateConnection and acceptOAuthRedirect over real loopback sockets and checks the
 * session, the status and the descriptors they leave behind. The outgoing cases cover the fallback
 * to a second host, a refused port and empty information. The redirect cases pass the listening
 * port through an environment variable, run the accept, and then connect to the same port again to
 * see that it is free. Descriptor counts taken before and after a failure show whether a socket
 * was left open.
 */
#include "net/CSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/CConnectionInformation.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingFeedback.h"

using testsupport::CLoopbackServer;

namespace {
std::string text(const EErrorCode& status) { return status.m_message.c_str(); }

// Connects a plain descriptor from `from` to 127.0.0.1:port; -1 when refused.
int connectFrom(const char* from, const char* to, int port) {
  // The `from` address is bound with port 0, so the kernel picks a free source port and only the
  // address is fixed.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, to, &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

// The first host fails, the second answers: a connected session and a cleared status.
TEST(CSessionTest, InitiateConnectionFallsBackToTheSecondHost) {
  // The server sends two bytes unasked, so the receive below proves that the session is joined to
  // this server and not merely marked as connected.
  CLoopbackServer server("127.0.0.1", [](int fd) { testsupport::sendAllBytes(fd, "hi", 2); });
  // Nothing listens on 127.0.0.2 at the server's port.
  CConnectionInformation info("127.0.0.2", "127.0.0.1", "", server.port());
  CSession session;
  EErrorCode status;
  initiateConnection(info, session, nullptr, status, -1);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  EXPECT_TRUE(session.socket()->isConnected());
  // The call passed -1 as its last argument, and the socket is still expected to hold a time-out
  // of 10.
  EXPECT_EQ(10, session.socket()->timeout());
  char hi[2];
  session.socket()->receive(hi, 2, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);

}

TEST(CSessionTest, FailedConnectionIsPrefixedAndLeavesNothingOpen) {
  // Counted before the session exists, so a descriptor left by the failed attempt shows as a
  // difference at the end.
  const int before = testsupport::openDescriptorCount();
  CSession failed;
  EErrorCode status;
  CConnectionInformation refused("127.0.0.1", "", "", testsupport::unusedLoopbackPort());
  initiateConnection(refused, failed, nullptr, status, 3);
  // rfind with position 0 tests for a prefix: it gives 0 when the text starts with it. The
  // system's reason follows and is not compared here.
  EXPECT_EQ(0u, text(status).rfind("cannot initiate connection, cannot connect socket: ", 0)) << text(status);
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_EQ(-1, failed.socket()->descriptor());
  EXPECT_EQ(before, testsupport::openDescriptorCount());
}

TEST(CSessionTest, EmptyInformationFailsWithoutTraffic) {
  testsupport::CRecordingFeedback feedback;
  CSession session;
  EErrorCode status;
  // Both hosts are empty, so the failure comes from the check of the input. That is why the
  // network flag stays false and no descriptor is made.
  initiateConnection(CConnectionInformation("", "", "", 80), session, &feedback, status, -1);
  EXPECT_EQ("cannot initiateConnection, empty CConnectionInformation", text(status));
  EXPECT_EQ(2, status.m_level);
  EXPECT_FALSE(status.m_bNetwork);
  EXPECT_EQ(-1, session.socket()->descriptor());
}

// Two sign-ins in a row each get the port on 127.0.0.1; another address is refused.
TEST(CSessionTest, OAuthRedirectAcceptsOneLoopbackConnectionAndFreesThePort) {
  const int port = testsupport::unusedLoopbackPort();
  // Set before the listener thread starts, because changing the environment while another thread
  // may read it is a data race.
  setenv("TESSALY_PORT_3534", std::to_string(port).c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    testsupport::CRecordingFeedback feedback;
    CSession session;
    EErrorCode status;
    // acceptOAuthRedirect blocks until a browser connects, so it runs in its own thread while this
    // one plays the browser. The status and session may be read here only after the join.
    std::thread listener([&] { acceptOAuthRedirect(session, &feedback, status); });
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The listener thread may not have bound the port yet, so a refused connection is tried again
    // after 10 ms, for ten seconds at most.
    while (fd == -1 && std::chrono::steady_clock::now() < deadline) {
      if (round == 0) {
        EXPECT_EQ(-1, connectFrom("127.0.0.2", "127.0.0.2", port));
      }
      fd = connectFrom("127.0.0.1", "127.0.0.1", port);
      if (fd == -1) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_NE(-1, fd);
    listener.join();
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ(&feedback, session.m_feedback);
    // The accepted socket is expected to have no time-out of its own, shown as -1, unlike the 10
    // of an outgoing session above.
    EXPECT_EQ(-1, session.socket()->timeout());
    testsupport::sendAllBytes(fd, "GET", 3);
    char get[3];
    session.socket()->receive(get, 3, status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
    ::close(fd);
    // The listening port is free again.
    EXPECT_EQ(-1, connectFrom("127.0.0.1", "127.0.0.1", port));
  }
  // The variable belongs to the whole process, so it is removed before later tests run.
  unsetenv("TESSALY_PORT_3534");
}

TEST(CSessionTest, StopWhileWaitingForTheBrowserFreesThePort) {
  const int port = testsupport::unusedLoopbackPort();
  setenv("TESSALY_PORT_3534", std::to_string(port).c_str(), 1);
  testsupport::CRecordingFeedback feedback;
  // No client connects in this test, so the wait can end successfully only through the stop, which
  // comes at the third question.
  feedback.stopFromQuestion(3);
  CSession session;
  EErrorCode status;
  const int before = testsupport::openDescriptorCount();
  acceptOAuthRedirect(session, &feedback, status);
  EXPECT_EQ("stopped", text(status));
  EXPECT_EQ(before, testsupport::openDescriptorCount());
  EXPECT_EQ(-1, connectFrom("127.0.0.1", "127.0.0.1", port));
  unsetenv("TESSALY_PORT_3534");
}
