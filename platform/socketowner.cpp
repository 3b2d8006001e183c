#include "platform/socketowner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace platform {

int tcpPeerOwner(int descriptor, uid_t& uid) {
  sockaddr_in local{}, peer{};
  socklen_t length = sizeof local;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) return errno;
  length = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return errno;
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return ENOENT;

  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return errno;
  // "sl: local rem st tx:rx tr:when retrnsmt uid ...": each address as the 32-bit value in memory
  // order printed in hexadecimal, each port in host order.
  char line[512];
  int result = ENOENT;
  if (std::fgets(line, sizeof line, table)) {
    while (std::fgets(line, sizeof line, table)) {
      unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
      unsigned long owner = 0;
      if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu", &localAddress, &localPort,
                      &remoteAddress, &remotePort, &state, &owner) != 6)
        continue;
      if (localAddress == peer.sin_addr.s_addr && localPort == ntohs(peer.sin_port) &&
          remoteAddress == local.sin_addr.s_addr && remotePort == ntohs(local.sin_port)) {
        uid = static_cast<uid_t>(owner);
        result = 0;
        break;
      }
    }
  }
  std::fclose(table);
  return result;
}

int tcpListenerInode(int port, unsigned long& inode) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return errno;
  char line[512];
  int result = ENOENT;
  if (std::fgets(line, sizeof line, table)) {
    while (std::fgets(line, sizeof line, table)) {
      unsigned localAddress = 0, localPort = 0, state = 0;
      unsigned long number = 0;
      // Columns: sl, local, remote, state, tx:rx, tr:when, retransmits, uid, timeout, inode.
      if (std::sscanf(line, " %*u: %8X:%4X %*8X:%*4X %2X %*X:%*X %*X:%*X %*X %*u %*u %lu", &localAddress, &localPort,
                      &state, &number) != 4)
        continue;
      if (state == 0x0A && localPort == static_cast<unsigned>(port)) {
        inode = number;
        result = 0;
        break;
      }
    }
  }
  std::fclose(table);
  return result;
}

}  // namespace platform
