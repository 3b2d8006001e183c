#include "net/CSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/SBandwidthThrottle.h"
#include "net/netbioslookup.h"
#include "tests/support/TimeLimits.h"
#include "tests/support/FakeClock.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RecordingFeedback.h"

using testsupport::CLoopbackServer;

namespace {

std::string pattern(size_t length, unsigned seed) {
  std::string s(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < length; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

std::string text(const EErrorCode& status) { return status.m_message.c_str(); }

// A listener whose accept queue is full, so the kernel drops further connection requests: a
// connect to it waits without an answer.
class CSilentListener {
 public:
  CSilentListener() {
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listener, 0);
    socklen_t len = sizeof a;
    getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Fill the queue: the first connections complete into it, later ones get no answer.
    for (int i = 0; i < 2; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      m_fillers.push_back(fd);
    }
  }
  ~CSilentListener() {
    for (int fd : m_fillers) ::close(fd);
    ::close(m_listener);
  }
  int port() const { return m_port; }

 private:
  int m_listener;
  int m_port;
  std::vector<int> m_fillers;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Connects by name, by 127.0.0.1 and by another loopback address, and moves 10 MiB each way; only
// the exact texts "localhost" and "127.0.0.1" make a local peer.
TEST(CSocketTest, ConnectsByNameOrAddressAndMovesTenMebibytesEachWay) {
  const size_t size = 10u << 20;
  const std::string up = pattern(size, 1), down = pattern(size, 2);
  struct Case {
    const char* host;
    const char* listenOn;
    int localPeer;
  } cases[] = {{"localhost", "127.0.0.1", 1}, {"127.0.0.1", "127.0.0.1", 1}, {"127.0.0.2", "127.0.0.2", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    std::string received;
    std::optional<CLoopbackServer> server;
    server.emplace(c.listenOn, [&](int fd) {
      received.assign(size, '\0');
      if (testsupport::receiveAllBytes(fd, received.data(), size)) testsupport::sendAllBytes(fd, down.data(), size);
    });
    testsupport::CRecordingFeedback feedback;
    CSocket socket(10);
    EErrorCode status;
    socket.connect(c.host, server->port(), false, &feedback, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ(c.localPeer, socket.localPeer());
    socket.send(up.data(), static_cast<int>(size), status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    std::string back(size, '\0');
    socket.receive(back.data(), static_cast<int>(size), status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    EXPECT_TRUE(back == down);
    socket.close(status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ(-1, socket.descriptor());
    server.reset();
    EXPECT_TRUE(received == up);
  }
}

// A peer that sends 60 bytes and closes: receive of 100 fails with the closed text and keeps the
// 60 bytes; receiveAvailable reports the end on its second call.
TEST(CSocketTest, PeerClosingEarlyEndsReceiveAndIsReportedByReceiveAvailable) {
  const std::string sixty = pattern(60, 3);
  CLoopbackServer server("127.0.0.1", [&](int fd) { testsupport::sendAllBytes(fd, sixty.data(), 60); });
  {
    CSocket socket(10);
    EErrorCode status;
    socket.connect("127.0.0.1", server.port(), false, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    char buffer[100] = {};
    socket.receive(buffer, 100, status);
    EXPECT_EQ("cannot recv socket, socket closed ", text(status));
    EXPECT_EQ(34u, text(status).size());
    EXPECT_EQ(2, status.m_level);
    EXPECT_TRUE(status.m_bNetwork);
    EXPECT_EQ(0, memcmp(buffer, sixty.data(), 60));
  }
  {
    CSocket socket(10);
    EErrorCode status;
    socket.connect("127.0.0.1", server.port(), false, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    std::string got;
    int count = 0;
    bool closed = false;
    int calls = 0;
    char buffer[100];
    while (!closed && calls < 10) {
      socket.receiveAvailable(buffer, 100, &count, &closed, status);
      ASSERT_TRUE(status.isSuccess()) << text(status);
      ++calls;
      if (!closed) got.append(buffer, static_cast<size_t>(count));
    }
    EXPECT_EQ(2, calls);
    EXPECT_EQ(0, count);
    EXPECT_EQ(sixty, got);
  }
}

// sendEof drains, shuts the sending side down and returns once the peer has closed.
TEST(CSocketTest, SendEofReturnsOnceThePeerCloses) {
  std::string received;
  std::optional<CLoopbackServer> server;
  server.emplace("127.0.0.1", [&](int fd) { received = testsupport::receiveUntilClosed(fd); });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("127.0.0.1", server->port(), false, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  const std::string data = pattern(100000, 4);
  socket.send(data.data(), static_cast<int>(data.size()), status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  socket.sendEof(status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  socket.close(status);
  server.reset();
  EXPECT_EQ(data, received);
}

// Writing to a peer that is gone fails with the system's text; SIGPIPE never ends the process.
TEST(CSocketTest, SendToClosedPeerFailsWithoutSignal) {
  CLoopbackServer server("127.0.0.1", [](int fd) {
    linger lg{1, 0};  // reset, so the next writes fail at once
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("127.0.0.1", server.port(), false, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  char peek;
  int count = 0;
  EErrorCode reset;
  socket.receiveSome(&peek, 1, &count, reset, 5);  // the reset has arrived
  EXPECT_TRUE(reset.m_bNetwork) << text(reset);
  const std::string block = pattern(65536, 5);
  for (int i = 0; i < 100 && status.isSuccess(); ++i) socket.send(block.data(), 65536, status);
  ASSERT_TRUE(status.isFailure());
  EXPECT_EQ(0u, text(status).rfind("cannot send socket: ", 0)) << text(status);
  EXPECT_TRUE(text(status).find(strerror(EPIPE)) != std::string::npos ||
              text(status).find(strerror(ECONNRESET)) != std::string::npos)
      << text(status);
  EXPECT_TRUE(status.m_bNetwork);
}

// Failures before any transfer: a closed port, a transfer on an unconnected socket.
TEST(CSocketTest, RefusedConnectAndUnconnectedTransfersFailClearly) {
  const int before = testsupport::openDescriptorCount();
  CSocket socket(10);
  EErrorCode status;
  testsupport::CRecordingFeedback feedback;
  socket.connect("127.0.0.1", testsupport::unusedLoopbackPort(), false, &feedback, status);
  EXPECT_EQ(std::string("cannot connect socket:  (") + strerror(ECONNREFUSED) + " (error " +
                std::to_string(ECONNREFUSED) + "))",
            text(status));
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_EQ(-1, socket.descriptor());
  EXPECT_EQ(before, testsupport::openDescriptorCount());

  char buffer[4] = {};
  int count = 0;
  bool closed = false;
  const std::vector<std::pair<const char*, std::function<void(EErrorCode&)>>> calls = {
      {"receive", [&](EErrorCode& s) { socket.receive(buffer, 4, s); }},
      {"receiveSome", [&](EErrorCode& s) { socket.receiveSome(buffer, 4, &count, s, 1); }},
      {"receiveAvailable", [&](EErrorCode& s) { socket.receiveAvailable(buffer, 4, &count, &closed, s); }},
      {"send", [&](EErrorCode& s) { socket.send(buffer, 4, s); }},
      {"sendUrgent", [&](EErrorCode& s) { socket.sendUrgent(buffer, 4, s); }},
      {"sendEof", [&](EErrorCode& s) { socket.sendEof(s); }},
      {"waitReady", [&](EErrorCode& s) { socket.waitReady(true, false, s, 1); }},
      {"checkNoData", [&](EErrorCode& s) { socket.checkNoData(s); }},
  };
  for (auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EErrorCode s;
    count = 7;
    call(s);
    EXPECT_EQ("socket is not connected", text(s));
    EXPECT_TRUE(s.m_bNetwork);
    // A single read says it read nothing rather than leaving the caller's count as it was.
    if (std::string(name) != "receive" && std::string(name).starts_with("receive")) {
      EXPECT_EQ(-1, count);
    }
  }
  // Closing an idle socket only clears the status.
  socket.close(status);
  EXPECT_TRUE(status.isSuccess());
}

// A name the resolver does not know is asked of the local network's computer names.
namespace {
int g_lookups = 0;
void failingLookup(const TString& url, TString&, COperationFeedback*, EErrorCode& status) {
  ++g_lookups;
  status.setFailuref("no computer %s", url.c_str());
  status.m_bNetwork = true;
}
void loopbackLookup(const TString&, TString& address, COperationFeedback*, EErrorCode& status) {
  ++g_lookups;
  address = "127.0.0.1";
  status.clear();
}
}  // namespace

TEST(CSocketTest, UnknownNameFallsBackToTheComputerNameLookup) {
  CLoopbackServer server("127.0.0.1", [](int) {});
  const int before = testsupport::openDescriptorCount();
  const LookupNetbiosNameFunction previous = setLookupNetbiosName(&failingLookup);
  g_lookups = 0;
  CSocket socket(10);
  EErrorCode status;
  socket.connect("no-such-host.invalid", server.port(), false, nullptr, status);
  EXPECT_EQ(1, g_lookups);
  EXPECT_EQ("no computer afp://no-such-host.invalid", text(status));
  EXPECT_EQ(before, testsupport::openDescriptorCount());

  setLookupNetbiosName(&loopbackLookup);
  socket.connect("no-such-host.invalid", server.port(), false, nullptr, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(0, socket.localPeer());  // reached by another name: metered
  setLookupNetbiosName(previous);
}

// waitReady: time-out 0 means one second; a socket time-out of 0 fails at once; a stop is noticed
// within about a second.
TEST(CSocketTest, WaitReadyCountsSecondsAndHonoursStop) {
  CLoopbackServer server("127.0.0.1", [](int fd) { testsupport::receiveUntilClosed(fd); });
  CSocket socket(10);
  EErrorCode status;
  socket.connect("127.0.0.1", server.port(), false, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);

  // The waits run on virtual time: a second of silence passes without being waited for.
  testsupport::CFakeClock clock;
  socket.setTimeSource(&clock);
  int64_t start = clock.monotonicMilliseconds();
  socket.waitReady(true, false, status, 0);
  EXPECT_EQ(clock.monotonicMilliseconds() - start, 1000);
  EXPECT_EQ(std::string("cannot read socket (") + strerror(ETIMEDOUT) + " (error " + std::to_string(ETIMEDOUT) + "))",
            text(status));
  EXPECT_TRUE(status.m_bNetwork);
  EXPECT_FALSE(status.m_bAccessDenied);

  const struct {
    bool read, write;
    const char* text;
  } texts[] = {{true, false, "cannot read socket"},
               {false, true, "cannot write socket"},
               {true, true, "cannot read/write socket"},
               {false, false, "cannot read/write socket (should not be reached)"}};
  socket.setTimeout(0);
  for (const auto& t : texts) {
    start = clock.monotonicMilliseconds();
    socket.waitReady(t.read, t.write, status, -1);
    EXPECT_EQ(clock.monotonicMilliseconds(), start);
    EXPECT_EQ(0u, text(status).rfind(std::string(t.text) + " (", 0)) << text(status);
  }

  socket.setTimeout(-1);
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(2);
  socket.setFeedback(&feedback);
  start = clock.monotonicMilliseconds();
  socket.waitReady(true, false, status, -1);
  EXPECT_EQ("stopped", text(status));
  EXPECT_EQ(clock.monotonicMilliseconds() - start, 1000);  // asked before each one-second wait
  socket.setFeedback(nullptr);
}

// A stop during the connect wait returns the stop status soon and leaves no descriptor.
TEST(CSocketTest, StopDuringConnectWaitLeavesNothingOpen) {
  CSilentListener silent;
  const int before = testsupport::openDescriptorCount();
  testsupport::CRecordingFeedback feedback;
  feedback.stopFromQuestion(3);
  CSocket socket(10);
  EErrorCode status;
  const auto start = std::chrono::steady_clock::now();
  socket.connect("127.0.0.1", silent.port(), false, &feedback, status);
  EXPECT_LT(secondsSince(start), testsupport::realTimeLimit(0.75));
  EXPECT_EQ("stopped", text(status));
  EXPECT_EQ(before, testsupport::openDescriptorCount());
}

// An address that never answers is given up after 60 seconds (of virtual time here), whatever the
// socket's time-out.
TEST(CSocketTest, ConnectToSilentAddressGivesUpAfterSixtySeconds) {
  CSilentListener silent;
  testsupport::CRecordingFeedback feedback;
  testsupport::CFakeClock clock;
  CSocket socket(1);
  socket.setTimeSource(&clock);
  EErrorCode status;
  const int64_t start = clock.monotonicMilliseconds();
  socket.connect("127.0.0.1", silent.port(), false, &feedback, status);
  EXPECT_EQ(clock.monotonicMilliseconds() - start, 60000);
  EXPECT_EQ(std::string("cannot connect socket:  (") + strerror(ETIMEDOUT) + " (error " +
                std::to_string(ETIMEDOUT) + "))",
            text(status));
  EXPECT_TRUE(status.m_bNetwork);
}

// A descriptor above the old select() limit of 1023 waits and transfers correctly.
TEST(CSocketTest, DescriptorAbove1023Works) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_max < 2048) GTEST_SKIP() << "descriptor limit below 2048";
  rlimit raised = limit;
  raised.rlim_cur = 2048;
  setrlimit(RLIMIT_NOFILE, &raised);
  std::vector<int> fillers;
  for (int i = 0; i < 1100; ++i) fillers.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));

  CLoopbackServer server("127.0.0.1", [](int fd) {
    char c;
    if (testsupport::receiveAllBytes(fd, &c, 1)) testsupport::sendAllBytes(fd, "pong", 4);
  });
  CSocket socket(5);
  EErrorCode status;
  socket.connect("127.0.0.1", server.port(), false, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  EXPECT_GT(socket.descriptor(), 1023);
  socket.send("p", 1, status);
  char answer[4];
  socket.receive(answer, 4, status);
  EXPECT_TRUE(status.isSuccess()) << text(status);
  EXPECT_EQ(0, memcmp(answer, "pong", 4));
  socket.close(status);
  for (int fd : fillers) close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// listen accepts one connection at a time into another socket; the accepted socket holds the peer.
TEST(CSocketTest, ListenAcceptsIntoReceivingSocket) {
  CSocket listening(5);
  EErrorCode status;
  listening.prepareListening("127.0.0.1", 0, nullptr, status);
  ASSERT_TRUE(status.isSuccess()) << text(status);
  std::thread client;
  int port = -1;
  // Bind and listen happen in the first listen call; a client thread connects once it sees a port.
  for (int round = 0; round < 2; ++round) {
    CSocket accepted(5);
    if (round == 0) {
      // The first call binds; connect from a thread that retries until the port is known.
      client = std::thread([&] {
        for (int i = 0; i < 500; ++i) {
          const int p = listening.localPort();
          if (p > 0) {
            CSocket c(5);
            EErrorCode s;
            c.connect("127.0.0.1", p, false, nullptr, s);
            if (s.isSuccess()) {
              c.send("hello", 5, s);
              return;
            }
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      });
    } else {
      client = std::thread([&] {
        CSocket c(5);
        EErrorCode s;
        c.connect("127.0.0.1", port, false, nullptr, s);
        c.send("hello", 5, s);
      });
    }
    listening.listen(accepted, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    port = listening.localPort();
    EXPECT_TRUE(listening.isListening());
    EXPECT_TRUE(accepted.isConnected());
    EXPECT_EQ(htonl(INADDR_LOOPBACK), accepted.otherAddress().sin_addr.s_addr);
    char hello[5];
    accepted.receive(hello, 5, status);
    EXPECT_TRUE(status.isSuccess()) << text(status);
    EXPECT_EQ(0, memcmp(hello, "hello", 5));
    client.join();
  }
}

// A transfer to a peer that is not local is metered under a limit; one to "127.0.0.1" is not.
namespace {
std::atomic<int> g_throttleSleeps{0};
void countingSleep(int64_t) { ++g_throttleSleeps; }
}  // namespace

TEST(CSocketTest, ThrottleSleepsOnlyForPeersThatAreNotLocal) {
  SBandwidthThrottle& throttle = bandwidthThrottle();
  const SBandwidthThrottle::SleepFunction previous = throttle.m_sleep.exchange(&countingSleep);
  const std::string block = pattern(64 * 1024, 6);
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    SCOPED_TRACE(host);
    CLoopbackServer server(host, [](int fd) { testsupport::receiveUntilClosed(fd); });
    // Start from a clean measurement of this direction.
    throttle.m_lock.lock();
    throttle.m_lastTime[0] = -1;
    throttle.m_bytes[0] = 0;
    throttle.m_delay[0] = 0;
    throttle.m_streak[0] = 0;
    throttle.m_lock.unlock();
    g_throttleSleeps = 0;
    setBandwidthLimits(1, 0);
    CSocket socket(10);
    EErrorCode status;
    socket.connect(host, server.port(), false, nullptr, status);
    ASSERT_TRUE(status.isSuccess()) << text(status);
    // Sends until the first window above the limit has ended (bounded).
    const auto start = std::chrono::steady_clock::now();
    while (secondsSince(start) < 1.3) {
      socket.send(block.data(), static_cast<int>(block.size()), status);
      ASSERT_TRUE(status.isSuccess()) << text(status);
    }
    socket.send(block.data(), static_cast<int>(block.size()), status);
    setBandwidthLimits(0, 0);
    if (std::string(host) == "127.0.0.1")
      EXPECT_EQ(0, g_throttleSleeps.load());
    else
      EXPECT_GT(g_throttleSleeps.load(), 0);
  }
  throttle.m_sleep.store(previous);
}

// The set-up blocked SIGPIPE before any thread existed, so every later thread has it blocked.
TEST(CSocketTest, SigpipeIsBlockedInThreadsStartedLater) {
  bool blocked = false;
  std::thread probe([&] {
    sigset_t set;
    sigemptyset(&set);
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    blocked = sigismember(&set, SIGPIPE) == 1;
  });
  probe.join();
  EXPECT_TRUE(blocked);
}
