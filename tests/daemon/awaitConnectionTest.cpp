#include "daemon/awaitConnection.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/COperationFeedback.h"
#include "net/CSocket.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawClient.h"
#include "tests/support/WardendProcess.h"

namespace {

// Stops when told to; records every line.
class CStopFeedback : public COperationFeedback {
 public:
  void message(const int&, bool, const TString& text) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lines.push_back(text.c_str());
  }
  bool checkStop(EErrorCode& status) override {
    if (!m_bstop.load()) return false;
    status.setFailure("stopped by user");
    return true;
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lines;
  }
  std::atomic<bool> m_bstop{false};

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// Answers one byte with its peer's text, then fails with "session over <byte>".
class CEchoSession : public CSession {
 public:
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
  std::promise<std::string> ended;
  std::thread loop([&] {
    EErrorCode status;
    awaitConnection(makeEchoSession, port, status, nullptr, &feedback);
    ended.set_value(status.m_message.c_str());
  });

  ASSERT_TRUE(testsupport::waitUntilListening(port, 10));
  const int first = testsupport::connectToLoopback(port);
  ASSERT_GE(first, 0);
  // The first session waits for its byte while a second one is served completely.
  const int second = testsupport::connectToLoopback(port);
  ASSERT_GE(second, 0);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(second, reinterpret_cast<sockaddr*>(&local), &length);
  EXPECT_EQ(exchange(second, 'b'), "ip: 127.0.0.1, port: " + std::to_string(ntohs(local.sin_port)));
  EXPECT_EQ(exchange(first, 'a').rfind("ip: 127.0.0.1, port: ", 0), 0u);
  close(first);
  close(second);

  feedback.m_bstop = true;
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(result.get(), "stopped by user");
  loop.join();
  std::vector<std::string> lines = feedback.lines();
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"session over a", "session over b"}));
  // The port is free again.
  EXPECT_LT(testsupport::connectToLoopback(port), 0);
}

TEST(AwaitConnection, AnOccupiedPortEndsTheLoopWithTheBindFailure) {
  testsupport::CLoopbackServer occupant("0.0.0.0", [](int) {});
  CStopFeedback feedback;
  EErrorCode status;
  awaitConnection(makeEchoSession, occupant.port(), status, nullptr, &feedback);
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot bind socket: ", 0), 0u) << status.m_message.c_str();
}
