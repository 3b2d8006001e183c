/*
 * Runs awaitConnection in this process with a small echo session, and a whole wardend process
 * through a shortage of descriptors. In the first case the stop feedback is the shared piece: the
 * loop asks it whether to stop and the ended sessions' messages are collected in it. In the
 * second, the settings are stored before the daemon starts, its descriptor limit is lowered and
 * later restored from outside, and its log shows what each listener did meanwhile.
 */
#include "daemon/awaitConnection.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/CServerSessings.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "net/CSocket.h"
#include "protocol/answercommands.h"
#include "protocol/requestcommands.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RawClient.h"
#include "tests/support/WardendProcess.h"

namespace {

// Stops when told to; records every line.
class CStopFeedback : public COperationFeedback {
 public:
  // Locked because sessions on their own threads and the test's thread reach the list at the same
  // time.
  void message(const int&, bool, const TString& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(text.c_str());
  }
  // The failure set here is the status the loop ends with; the first test reads "stopped by user"
  // from it.
  bool checkStop(EErrorCode& status) override {
    if (!m_bstop.load()) return false;
    status.setFailure("stopped by user");
    return true;
  }
  // Returns a copy made under the lock, so the caller can sort and compare it while messages may
  // still arrive.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  // Set by the test's thread while the loop's thread reads it, hence atomic rather than under
  // m_lock.
  std::atomic<bool> m_bstop{false};

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Answers one byte with its peer's text, then fails with "session over <byte>".
class CEchoSession : public CSession {
 public:
  // Blocks until the client sends its byte, which lets a test hold one session open while another
  // runs. The failure at the end is deliberate: its text reaches the feedback and shows which
  // session ended.
  void runSession(EErrorCode& status) override {
    char byte = 0;
    m_socket.receive(&byte, 1, status);
    if (status.isFailure()) return;
    const TString peer = peerAddressText(m_socket);
    m_socket.send(peer.c_str(), peer.length(), status);
    if (status.isFailure()) return;
    status.setFailuref("session over %c", byte);
  }
};

CSession* makeEchoSession(void*) { return new CEchoSession(); }

// Sends the byte, then collects the answer until the session's end closes the connection.
// MSG_NOSIGNAL turns a connection that is already closed into an error return instead of a SIGPIPE
// that would end the test program.
std::string exchange(int fd, char byte) {
  if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return "send failed";
  std::string answer;
  testsupport::waitForPeerClose(fd, 10, &answer);
  return answer;
}

}  // namespace

TEST(AwaitConnection, ServesEachConnectionOnItsOwnThreadUntilStopped) {
  CStopFeedback feedback;
  const int port = testsupport::unusedLoopbackPort();
  // The promise lets the test wait for the loop's end with a time limit, which join alone cannot
  // do.
  std::promise<std::string> ended;
  std::thread loop([&] {
    EErrorCode status;
    awaitConnection(makeEchoSession, port, status, nullptr, &feedback);
    ended.set_value(status.m_message.c_str());
  });

  // The loop binds its port on another thread, so connecting before it listens could be refused.
  ASSERT_TRUE(testsupport::waitUntilListening(port, 10));
  const int first = testsupport::connectToLoopback(port);
  ASSERT_GE(first, 0);
  // The first session waits for its byte while a second one is served completely.
  const int second = testsupport::connectToLoopback(port);
  ASSERT_GE(second, 0);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The client's own end of the connection is the peer the session sees, so its port is the one
  // expected in the answer. It comes in network byte order, hence ntohs.
  getsockname(second, reinterpret_cast<sockaddr*>(&local), &length);
  EXPECT_EQ(exchange(second, 'b'), "ip: 127.0.0.1, port: " + std::to_string(ntohs(local.sin_port)));
  // Finding the prefix with rfind from position 0 means the answer starts with it; the port is
  // left open here. The first session answers only now, after the second has ended.
  EXPECT_EQ(exchange(first, 'a').rfind("ip: 127.0.0.1, port: ", 0), 0u);
  close(first);
  close(second);

  // Set after both exchanges, so that the loop ends with no session waiting for its byte.
  feedback.m_bstop = true;
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), "stopped by user");
  loop.join();
  std::vector<std::string> lines = feedback.lines();
  // Sorted because the order in which two threads report is not fixed. Comparing the whole list
  // also shows that nothing else was reported.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"session over a", "session over b"}));
  // The port is free again.
  EXPECT_LT(testsupport::connectToLoopback(port), 0);
}

// Runs the loop on the test's own thread: m_bstop stays false, so the call can return only through
// the failure to bind.
TEST(AwaitConnection, AnOccupiedPortEndsTheLoopWithTheBindFailure) {
  testsupport::CLoopbackServer occupant("0.0.0.0", [](int) {});
  CStopFeedback feedback;
  EErrorCode status;
  awaitConnection(makeEchoSession, occupant.port(), status, nullptr, &feedback);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot bind socket: ", 0), 0u) << status.m_message.c_str();
}

TEST(WardendAccept, RunningOutOfDescriptorsPausesEachListenerAndTheOwnerIsServedRightAfter) {
  testsupport::CWardendProcess daemon;
  {
    CUnixFileSystem fs;
    // The settings go to the path inside the daemon's own tree and must be saved before start, so
    // that the daemon knows the user when it reads them.
    CServerSessings stored(TString(daemon.fixedPath("/Users/Shared/tessaly/server.settings").c_str()), &fs, nullptr,
                           nullptr);
    // The digest is stored, while the login further down is given the plain password.
    stored.m_users["tester"] = testsupport::CDaemonClient::digest("secret");
    EErrorCode status;
    stored.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  ASSERT_TRUE(daemon.start(testsupport::wardendProgram())) << daemon.log();
  ASSERT_TRUE(testsupport::waitUntilListening(daemon.webPort(), 10));

  // No descriptor more for the daemon. (Hostile connections could fill them only up to the sessions'
  // caps, and the sanitizers' type check of a new session's objects needs descriptors of its own:
  // the daemon runs out with no session running, as a daemon whose sessions took everything would.)
  rlimit limit{};
  // With no new limit given, prlimit only reads the current one; it is kept to be restored later.
  ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  const rlimit original = limit;
  // A soft limit of 3 allows new descriptors 0 to 2 only. Those already open keep working, so the
  // daemon still listens and logs while accept fails. The hard limit is untouched, which allows
  // the soft one to be raised again.
  limit.rlim_cur = 3;
  if (prlimit(daemon.pid(), RLIMIT_NOFILE, &limit, nullptr) != 0) GTEST_SKIP() << "cannot limit another process";

  // Another account connects to both ports meanwhile.
  std::vector<int> hostile;
  // The kernel completes these connections in the listen queue, so connecting succeeds although
  // the daemon cannot accept them yet.
  const bool ran = testsupport::runAsNobody([&] {
    hostile.push_back(testsupport::connectToLoopback(daemon.commandPort()));
    hostile.push_back(testsupport::connectToLoopback(daemon.webPort()));
  });
  if (!ran) {
    // The limit is put back before skipping, so the daemon does not have to shut down without
    // descriptors.
    prlimit(daemon.pid(), RLIMIT_NOFILE, &original, nullptr);
    GTEST_SKIP() << "needs root to connect as another account";
  }
  // The whole text, with port and error, is built here because it is used twice: to wait for the
  // line and, at the end, to count it.
  const std::string commandLine = "cannot accept socket on port " + std::to_string(daemon.commandPort()) +
                                  " (Too many open files (error 24)), trying again";
  const std::string webLine = "cannot accept socket on port " + std::to_string(daemon.webPort()) +
                              " (Too many open files (error 24)), trying again";
  EXPECT_TRUE(daemon.waitForLog(commandLine, 10)) << daemon.log();
  EXPECT_TRUE(daemon.waitForLog(webLine, 10)) << daemon.log();
  EXPECT_TRUE(daemon.running());
  // From here accept can succeed again; the retries announced in the log must pick up the waiting
  // connections without a restart.
  ASSERT_EQ(prlimit(daemon.pid(), RLIMIT_NOFILE, &original, nullptr), 0);

  // With descriptors again, the waiting connections are taken and the owner is served at once, on
  // both ports.
  ASSERT_TRUE(daemon.waitForLogLines("client has connected to ", 1, 10)) << daemon.log();
  for (int fd : hostile) close(fd);
  {
    testsupport::CDaemonClient client(daemon.commandPort());
    ASSERT_EQ(client.login("tester", "secret"), 1) << daemon.log();
    TString folder("/");
    int32_t handle = -1;
    // Both commands are bound to the local variables folder and handle, which therefore have to
    // outlive the exchange.
    COpenFolderRequest open(&client.socket(), &folder);
    COpenFolderAnswer opened(&client.socket(), &handle);
    ASSERT_TRUE(client.exchange(open, opened));
    EXPECT_EQ(opened.m_level, 0) << opened.m_message.c_str();
  }
  const int page = testsupport::connectToLoopback(daemon.webPort());
  ASSERT_GE(page, 0);
  const std::string request = "GET /status HTTP/1.1\r\n\r\n";
  ASSERT_EQ(send(page, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  std::string reply;
  EXPECT_TRUE(testsupport::waitForPeerClose(page, 10, &reply));
  close(page);
  // The request carries no credentials, so 401 is the expected reply: it proves that the web port
  // serves again, not that a login works.
  EXPECT_EQ(reply.rfind("HTTP/1.1 401 ", 0), 0u) << reply;
  // Tried every 100 ms meanwhile, said once.
  EXPECT_EQ(daemon.countLogLines(commandLine), 1) << daemon.log();
  EXPECT_EQ(daemon.countLogLines(webLine), 1) << daemon.log();

  // A clean exit after SIGTERM shows that the shortage left no thread that blocks the shutdown.
  daemon.signal(SIGTERM);
  int exitCode = -1;
  EXPECT_TRUE(daemon.waitForExit(10, exitCode));
  EXPECT_EQ(exitCode, 0);
}
