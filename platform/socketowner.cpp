#include "platform/socketowner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

// One socket as either source reports it: each address as the 32-bit value in memory order, each
// port in host order.
struct STcpRow {
  unsigned localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
  unsigned long owner = 0, inode = 0;
};

// Whether the socket has no owner any more or not yet: no descriptor holds it (it has no inode), as
// when its process closed it and the kernel ends the connection alone, in whatever state that is
// (the small record of an acknowledged end is listed as FIN_WAIT2, not TIME_WAIT), or when the
// connection is still being opened. Both sources give such a socket account 0 (or, on some
// kernels, its former owner's), which must name no one.
bool ownerless(const STcpRow& row) { return row.inode == 0; }

// Calls `found` with each row of the text table /proc/net/tcp until it answers true. Returns 0 once
// it did, ENOENT when no row made it, or the errno of opening the table. The kernel writes the table
// in pieces as it is read, so a row can be missed while other connections open and close: only the
// fallback for a kernel that refuses the socket-diagnostics queries below.
template <class TFound>
int findTableRow(TFound found) {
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

// Answers of the kernel's socket-diagnostics netlink queries for IPv4 TCP sockets.
class CDiagQuery {
 public:
  CDiagQuery() : m_socket(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~CDiagQuery() {
    if (m_socket >= 0) close(m_socket);
  }
  CDiagQuery(const CDiagQuery&) = delete;
  CDiagQuery& operator=(const CDiagQuery&) = delete;

  // Whether the netlink socket could be made at all.
  bool open() const { return m_socket >= 0; }

  // Sends the request with `id` and the state bits `states`: one socket looked up by its exact
  // addresses, or with `dump` every socket in those states. Then calls `found` with each socket
  // answered until it answers true. Returns 0 once it did, ENOENT when the kernel knows no such
  // socket (or none answered made `found` true), or the errno of the exchange or of the kernel's
  // refusal (EOPNOTSUPP when it serves no dump of TCP sockets).
  template <class TFound>
  int ask(const inet_diag_sockid& id, unsigned states, bool dump, TFound found) {
    struct {
      nlmsghdr header;
      inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = static_cast<__u16>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = states;
    message.request.id = id;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
      sent = sendto(m_socket, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return errno;

    alignas(nlmsghdr) char buffer[16384];
    bool matched = false;
    for (;;) {
      ssize_t got;
      do {
        got = recv(m_socket, buffer, sizeof buffer, 0);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return errno;
      if (got == 0) return EPROTO;
      size_t left = static_cast<size_t>(got);
      for (auto* part = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(part, left); part = NLMSG_NEXT(part, left)) {
        if (part->nlmsg_type == NLMSG_DONE) return matched ? 0 : ENOENT;
        if (part->nlmsg_type == NLMSG_ERROR) {
          if (part->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
          const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(part))->error;
          if (error == 0) return matched ? 0 : ENOENT;
          // A dump ends with NLMSG_DONE, so its ENOENT means the kernel serves no such dump.
          return dump && error == ENOENT ? EOPNOTSUPP : error;
        }
        if (part->nlmsg_type != SOCK_DIAG_BY_FAMILY || part->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
          continue;
        if (matched) continue;  // the rest of a dump is read to its end and dropped
        const auto* answer = static_cast<const inet_diag_msg*>(NLMSG_DATA(part));
        STcpRow row;
        row.localAddress = answer->id.idiag_src[0];
        row.localPort = ntohs(answer->id.idiag_sport);
        row.remoteAddress = answer->id.idiag_dst[0];
        row.remotePort = ntohs(answer->id.idiag_dport);
        row.state = answer->idiag_state;
        row.owner = answer->idiag_uid;
        row.inode = answer->idiag_inode;
        if (answer->idiag_family == AF_INET && found(row)) matched = true;
      }
      // An exact lookup answers in one message; a dump goes on until its end.
      if (!dump) return matched ? 0 : ENOENT;
    }
  }

 private:
  int m_socket;
};

// The exact lookup's key of the socket with these ends (addresses as in sockaddr_in). The kernel
// matches a socket bound to a device (SO_BINDTODEVICE, open to every account) only when the key names
// that device, and a socket bound to none whatever the key names: a peer on this computer reaches us
// through the loopback device, so the key names it and finds either kind.
inet_diag_sockid socketId(const sockaddr_in& local, const sockaddr_in& remote) {
  static const unsigned loopback = if_nametoindex("lo");
  inet_diag_sockid id{};
  id.idiag_if = loopback;
  id.idiag_sport = local.sin_port;
  id.idiag_dport = remote.sin_port;
  id.idiag_src[0] = local.sin_addr.s_addr;
  id.idiag_dst[0] = remote.sin_addr.s_addr;
  return id;
}

// Whether `row` is the socket with these ends.
bool sameEnds(const STcpRow& row, const sockaddr_in& local, const sockaddr_in& remote) {
  return row.localAddress == local.sin_addr.s_addr && row.localPort == ntohs(local.sin_port) &&
         row.remoteAddress == remote.sin_addr.s_addr && row.remotePort == ntohs(remote.sin_port);
}

}  // namespace

int tcpPeerOwner(int descriptor, uid_t& uid) {
  sockaddr_in local{}, peer{};
  socklen_t length = sizeof local;
  if (getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) return errno;
  length = sizeof peer;
  if (getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return errno;
  if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return ENOENT;

  // The peer socket's local end is this connection's remote end and the other way round. The kernel's
  // lookup falls back to a listener on the address when no connection has those ends, so the answer's
  // ends are checked too.
  auto isPeer = [&](const STcpRow& row) {
    if (!sameEnds(row, peer, local) || ownerless(row)) return false;
    uid = static_cast<uid_t>(row.owner);
    return true;
  };
  CDiagQuery query;
  if (query.open()) {
    const int error = query.ask(socketId(peer, local), ~0u, false, isPeer);
    if (error == 0) return 0;
    // A kernel without TCP diagnostics says ENOENT as well, so this connection's own socket, which
    // surely exists, tells whether "no such socket" can be believed.
    if (error == ENOENT &&
        query.ask(socketId(local, peer), ~0u, false, [&](const STcpRow& row) { return sameEnds(row, local, peer); }) == 0)
      return ENOENT;
  }
  return findTableRow(isPeer);
}

int tcpListenerInode(int port, unsigned long& inode) {
  auto isListener = [&](const STcpRow& row) {
    if (row.state != TCP_LISTEN || row.localPort != static_cast<unsigned>(port)) return false;
    inode = row.inode;
    return true;
  };
  CDiagQuery query;
  if (query.open()) {
    inet_diag_sockid id{};
    id.idiag_sport = htons(static_cast<uint16_t>(port));  // the kernel passes over listeners on other ports
    const int error = query.ask(id, 1u << TCP_LISTEN, true, isListener);
    if (error == 0 || error == ENOENT) return error;
  }
  return findTableRow(isListener);
}

}  // namespace platform
