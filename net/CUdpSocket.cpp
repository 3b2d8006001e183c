/*
 * Binds an IPv4 datagram socket, waits for datagrams and answers whoever sent the latest one.
 * After a successful open, receiveDatagram stores the sender in m_peer, which send and peerText
 * read, so a receive has to come before the first send. A failed receive or send leaves the
 * descriptor open, while a failed open leaves none.
 */
#include "net/CUdpSocket.h"

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/COperationFeedback.h"

CUdpSocket::~CUdpSocket() { close(); }

void CUdpSocket::close() {
  if (m_descriptor >= 0) ::close(m_descriptor);
  m_descriptor = -1;
}

void CUdpSocket::open(int port, const char* bindAddress, EErrorCode& status) {
  close();
  m_descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (m_descriptor < 0) {
    // errno is copied first because building the message may overwrite it.
    int error = errno;
    status.setErrno(errnoMessage("cannot create udp socket", error), error);
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // A null or empty text skips the parse and keeps INADDR_ANY. Malformed text makes inet_pton
  // return 0 without setting errno, so EINVAL is supplied by hand.
  if (bindAddress && *bindAddress && inet_pton(AF_INET, bindAddress, &address.sin_addr) != 1) {
    close();
    status.setErrno(errnoMessage("cannot bind to udp socket", EINVAL), EINVAL);
    return;
  }
  if (::bind(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    int error = errno;
    close();
    status.setErrno(errnoMessage("cannot bind to udp socket", error), error);
    return;
  }
  status.clear();
}

void CUdpSocket::receiveDatagram(uint8_t* buffer, size_t capacity, size_t& length, COperationFeedback* feedback,
                                 EErrorCode& status) {
  length = 0;
  for (;;) {
    if (feedback && feedback->checkStop(status)) return;
    // select overwrites the set and may change the time-out, so both are rebuilt on each round.
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_descriptor, &readable);
    timeval step{1, 0};
    int ready = ::select(m_descriptor + 1, &readable, nullptr, nullptr, &step);
    if (ready < 0) {
      int error = errno;
      if (error == EINTR) continue;
      status.setErrno(errnoMessage("cannot receive udp socket: ", error), error);
      return;
    }
    if (ready == 0) continue;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // A datagram that select announced can still be dropped before it is read, for example on a
    // bad checksum. MSG_DONTWAIT turns that into EAGAIN and another round, instead of a block that
    // skips the stop test.
    ssize_t got = ::recvfrom(m_descriptor, buffer, capacity, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender),
                             &senderLength);
    if (got < 0) {
      int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      status.setErrno(errnoMessage("cannot receive udp socket: ", error), error);
      return;
    }
    // The peer changes only after a successful read. An empty datagram also counts: it succeeds
    // with length 0.
    m_peer = sender;
    length = static_cast<size_t>(got);
    status.clear();
    return;
  }
}

void CUdpSocket::send(const void* bytes, size_t length, EErrorCode& status) {
  ssize_t sent;
  do {
    sent = ::sendto(m_descriptor, bytes, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&m_peer),
                    sizeof(m_peer));
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    int error = errno;
    status.setErrno(errnoMessage("cannot send udp socket: ", error), error);
    return;
  }
  if (static_cast<size_t>(sent) != length) {
    status.setErrno(errnoMessage("cannot send udp socket, socket closed: ", EPIPE), EPIPE);
    return;
  }
  status.clear();
}

int CUdpSocket::localPort() const {
  if (m_descriptor < 0) return -1;
  sockaddr_in local{};
  socklen_t localLength = sizeof(local);
  if (getsockname(m_descriptor, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) return -1;
  return ntohs(local.sin_port);
}

TString CUdpSocket::peerText() const {
  char address[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &m_peer.sin_addr, address, sizeof(address));
  return TString("ip: %s, port: %i", address, static_cast<int>(ntohs(m_peer.sin_port)));
}
