#include "platform/socketowner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/NobodyThread.h"

namespace {

// A listener on 127.0.0.1 with a system-chosen port.
struct SListener {
  int fd = -1;
  sockaddr_in address{};
  SListener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~SListener() {
    if (fd >= 0) close(fd);
  }
};

// Connects a new socket to the listener and accepts it; the accepted side's addresses go out.
bool connectPair(const SListener& listener, int& client, int& accepted, sockaddr_in& peer, sockaddr_in& local) {
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0 ||
      connect(client, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address) != 0)
    return false;
  socklen_t length = sizeof peer;
  accepted = accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
  length = sizeof local;
  return accepted >= 0 && getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &length) == 0;
}

// Closes a socket with a reset, so it leaves no closed connection's wait behind.
void closeAtOnce(int fd) {
  const linger now{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  close(fd);
}

// The account the kernel's text table names for the socket whose local end has port `from` and whose
// remote end has port `to`: -1 when no such row is listed.
long tableOwner(int from, int to) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return -1;
  char line[512];
  long owner = -1;
  while (owner < 0 && std::fgets(line, sizeof line, table)) {
    unsigned localPort = 0, remotePort = 0, state = 0;
    unsigned long uid = 0;
    if (std::sscanf(line, " %*u: %*x:%x %*x:%x %x %*x:%*x %*x:%*x %*x %lu", &localPort, &remotePort, &state, &uid) ==
            4 &&
        static_cast<int>(localPort) == from && static_cast<int>(remotePort) == to)
      owner = static_cast<long>(uid);
  }
  std::fclose(table);
  return owner;
}

}  // namespace

TEST(TcpPeerOwner, NamesTheAccountThatOpenedThePeerSocket) {
  SListener listener;
  ASSERT_GE(listener.fd, 0);
  int client = -1, accepted = -1;
  sockaddr_in peer{}, local{};
  ASSERT_TRUE(connectPair(listener, client, accepted, peer, local));
  uid_t owner = 12345;
  EXPECT_EQ(platform::tcpPeerOwner(accepted, owner), 0);
  EXPECT_EQ(owner, geteuid());
  // The table is read from the accepted side: the client's own socket asks about the accepted one.
  owner = 12345;
  EXPECT_EQ(platform::tcpPeerOwner(client, owner), 0);
  EXPECT_EQ(owner, geteuid());
  close(client);
  close(accepted);
  // A peer socket bound to the loopback device (any account may bind one on current kernels) is
  // found as well.
  client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (setsockopt(client, SOL_SOCKET, SO_BINDTODEVICE, "lo", 3) == 0) {
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&listener.address), sizeof listener.address), 0);
    accepted = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    owner = 12345;
    EXPECT_EQ(platform::tcpPeerOwner(accepted, owner), 0);
    EXPECT_EQ(owner, geteuid());
    close(accepted);
  }
  close(client);
  // A listening socket has no peer.
  EXPECT_EQ(platform::tcpPeerOwner(listener.fd, owner), ENOTCONN);

  bool connected = false;
  const bool ran = testsupport::runAsNobody([&] { connected = connectPair(listener, client, accepted, peer, local); });
  if (!ran) GTEST_SKIP() << "needs root to act as nobody";
  ASSERT_TRUE(connected);
  EXPECT_EQ(platform::tcpPeerOwner(accepted, owner), 0);
  EXPECT_EQ(owner, testsupport::kNobodyId);
  close(client);
  close(accepted);
}

// A peer that sent its request and closed its socket leaves the kernel to end the connection: that
// socket has no owner any more. Once the end is acknowledged the kernel keeps only a small record of
// it, listed with account 0 (older kernels list the closed socket itself so), which must never pass
// for root: such a peer names no account.
TEST(TcpPeerOwner, APeerThatClosedItsSocketNamesNoAccount) {
  SListener listener;
  ASSERT_GE(listener.fd, 0);
  int client = -1, accepted = -1;
  sockaddr_in peer{}, local{};
  bool connected = false;
  const bool ran = testsupport::runAsNobody([&] { connected = connectPair(listener, client, accepted, peer, local); });
  if (!ran) GTEST_SKIP() << "needs root to act as nobody";
  ASSERT_TRUE(connected);
  uid_t owner = 12345;
  ASSERT_EQ(platform::tcpPeerOwner(accepted, owner), 0);
  ASSERT_EQ(owner, testsupport::kNobodyId);
  // The request stays queued on this side while the peer's socket ends.
  ASSERT_EQ(send(client, "x", 1, MSG_NOSIGNAL), 1);
  close(client);
  owner = 12345;
  EXPECT_EQ(platform::tcpPeerOwner(accepted, owner), ENOENT);
  EXPECT_EQ(owner, 12345u) << "the closed peer passed for an account";
  // Once this side acknowledged the end, the kernel lists the peer's end with account 0.
  const int from = ntohs(peer.sin_port), to = ntohs(local.sin_port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (tableOwner(from, to) > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // (No row: the kernel dropped the end already, which names no one either.)
  ASSERT_LE(tableOwner(from, to), 0) << "the closed peer's end never lost its account";
  owner = 12345;
  EXPECT_EQ(platform::tcpPeerOwner(accepted, owner), ENOENT);
  EXPECT_EQ(owner, 12345u) << "the closed peer's end passed for root";
  close(accepted);
}

// Wardend tells a local user from another computer by this lookup, so a connection must never go
// missing while others open and close.
TEST(TcpPeerOwner, FindsAnotherAccountsSocketWhileOtherConnectionsComeAndGo) {
  constexpr unsigned kAccount = 4242;
  SListener listener, churned;
  ASSERT_GE(listener.fd, 0);
  ASSERT_GE(churned.fd, 0);
  std::vector<int> clients, accepted;
  bool connected = true;
  const bool ran = testsupport::runAsAccount(kAccount, [&] {
    for (int i = 0; i < 16 && connected; ++i) {
      int client = -1, server = -1;
      sockaddr_in peer{}, local{};
      connected = connectPair(listener, client, server, peer, local);
      clients.push_back(client);
      accepted.push_back(server);
    }
  });
  if (!ran) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_TRUE(connected);

  std::atomic<bool> stop{false};
  std::atomic<int> churns{0};
  std::thread churn([&] {
    while (!stop) {
      int client = -1, server = -1;
      sockaddr_in peer{}, local{};
      const bool made = connectPair(churned, client, server, peer, local);
      if (client >= 0) closeAtOnce(client);
      if (server >= 0) closeAtOnce(server);
      if (made) ++churns;
    }
  });
  int missed = 0, lookups = 0;
  for (int round = 0; round < 40 || churns < 200; ++round) {
    for (int fd : accepted) {
      uid_t owner = 0;
      ++lookups;
      if (platform::tcpPeerOwner(fd, owner) != 0 || owner != kAccount) ++missed;
    }
  }
  stop = true;
  churn.join();
  EXPECT_EQ(missed, 0) << "of " << lookups << " lookups, with " << churns << " connections opened and closed";
  for (int fd : clients) close(fd);
  for (int fd : accepted) close(fd);
}

TEST(TcpListenerInode, ANewListenerOnThePortHasANewNumber) {
  int port = 0;
  unsigned long first = 0, second = 0;
  {
    SListener listener;
    ASSERT_GE(listener.fd, 0);
    port = ntohs(listener.address.sin_port);
    ASSERT_EQ(platform::tcpListenerInode(port, first), 0);
    EXPECT_GT(first, 0ul);
    // A connected socket on the port is no listener.
    int client = -1, accepted = -1;
    sockaddr_in peer{}, local{};
    ASSERT_TRUE(connectPair(listener, client, accepted, peer, local));
    ASSERT_EQ(platform::tcpListenerInode(port, second), 0);
    EXPECT_EQ(second, first);
    close(client);
    close(accepted);
  }
  unsigned long none = 0;
  EXPECT_EQ(platform::tcpListenerInode(port, none), ENOENT);
  // The same port listened on anew.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    close(fd);
    GTEST_SKIP() << "the port was taken meanwhile";
  }
  ASSERT_EQ(platform::tcpListenerInode(port, second), 0);
  EXPECT_NE(second, first);
  close(fd);
}
