/*
 * Listens on a netlink route socket for interface and address changes and turns them into a plain
 * callback without details. open subscribes by binding to the multicast groups, perform empties
 * the socket's queue and calls back at most once per run, and close drops both socket and
 * callback.
 */
#include "platform/networklinkwatcher.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace platform {

CNetworkLinkWatcher::~CNetworkLinkWatcher() { close(); }

int CNetworkLinkWatcher::open(std::function<void()> onChange) {
  close();
  m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (m_socket < 0) return errno;
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    close();
    return error;
  }
  m_onChange = std::move(onChange);
  return 0;
}

void CNetworkLinkWatcher::close() {
  if (m_socket >= 0) ::close(m_socket);
  m_socket = -1;
  m_onChange = nullptr;
}

void CNetworkLinkWatcher::perform() {
  if (m_socket < 0) return;
  bool changed = false;
  // The buffer is read through nlmsghdr pointers, so it needs that type's alignment.
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    sockaddr_nl sender{};
    socklen_t senderLength = sizeof(sender);
    const ssize_t got = recvfrom(m_socket, buffer, sizeof(buffer), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got < 0) {
      if (errno == EINTR) continue;
      // ENOBUFS: the kernel dropped messages because the queue was full; something changed all the
      // same. EAGAIN: the queue is empty.
      if (errno == ENOBUFS) changed = true;
      break;
    }
    if (got == 0) break;
    // Only the kernel speaks for the interfaces.
    if (senderLength < sizeof(sender) || sender.nl_pid != 0) continue;
    // NLMSG_NEXT lowers this count as it walks, and NLMSG_OK stops the loop when no whole message
    // remains.
    int left = static_cast<int>(got);
    for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      switch (message->nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
          changed = true;
          break;
        default:
          break;
      }
    }
  }
  if (!changed) return;
  // A copy, because the callback may call close(), which clears m_onChange and would destroy the
  // function while it runs.
  std::function<void()> onChange = m_onChange;
  if (onChange) onChange();
}

}  // namespace platform
