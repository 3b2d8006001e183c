/*
 * Blocking IPv4 sockets over loopback: connectToLoopback hands its caller a descriptor to close,
 * which the other two functions use but leave open.
 */
#include "tests/support/RawClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testsupport {

int localPortOf(int descriptor) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) return -1;
  return ntohs(local.sin_port);
}

int connectToLoopback(int port, const char* sourceAddress) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (sourceAddress) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    // The source port stays 0, so the system picks a free one; text that is no IPv4 address fails
    // before bind.
    if (inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool waitForPeerClose(int descriptor, int timeoutSeconds, std::string* received) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    // Recomputed each round, so a peer that keeps sending cannot stretch the wait: of 5 s with 3 s
    // gone, poll gets at most 2000 ms. A timeout of 0 answers false without polling.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{descriptor, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char buffer[4096];
    const ssize_t got = recv(descriptor, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    // 0 is the peer's orderly end; an error other than EINTR, such as a reset, counts as closed
    // too.
    if (got <= 0) return true;
    if (received) received->append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace testsupport
