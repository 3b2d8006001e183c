#include "platform/socketowner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace platform {

namespace {

// One row of /proc/net/tcp: each address as the 32-bit value in memory order, each port in host order.
struct STcpRow {
  unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
  unsigned long owner = 0, inode = 0;
};

// Calls `found` with each row of the kernel's IPv4 TCP table until it answers true. Returns 0 once it
// did, ENOENT when no row made it, or the errno of opening the table.
template <class TFound>
int findTcpRow(TFound found) {
  FILE* table = std::fopen("/proc/net/tcp", "re");
  if (!table) return errno;
  // After a line of column names: "sl: local rem st tx:rx tr:when retrnsmt uid timeout inode ...".
  char line[512];
  int result = ENOENT;
  if (std::fgets(line, sizeof line, table)) {
    while (std::fgets(line, sizeof line, table)) {
      STcpRow row;
      if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %2X %*X:%*X %*X:%*X %*X %lu %*u %lu", &row.localAddress,
                      &row.localPort, &row.remoteAddress, &row.remotePort, &row.state, &row.owner, &row.inode) != 7)
        continue;
      if (found(row)) {
        result = 0;
        break;
      }
    }
  }
  std::fclose(table);
  return result;
}

}  // namespace

int tcpPeerOwner(int descriptor, uid_t& uid) {
  sockaddr_in local{}, peer{};
  socklen_t length = sizeof local;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) return errno;
  length = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return errno;
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return ENOENT;

  return findTcpRow([&](const STcpRow& row) {
    if (row.localAddress != peer.sin_addr.s_addr || row.localPort != ntohs(peer.sin_port) ||
        row.remoteAddress != local.sin_addr.s_addr || row.remotePort != ntohs(local.sin_port))
      return false;
    uid = static_cast<uid_t>(row.owner);
    return true;
  });
}

int tcpListenerInode(int port, unsigned long& inode) {
  return findTcpRow([&](const STcpRow& row) {
    if (row.state != 0x0A || row.localPort != static_cast<unsigned>(port)) return false;
    inode = row.inode;
    return true;
  });
}

}  // namespace platform
