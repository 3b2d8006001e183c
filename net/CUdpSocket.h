// CUdpSocket: an IPv4 datagram socket bound to a local port, read one whole datagram at a time, so
// bytes of two datagrams never meet in one read. Each received datagram's sender is kept, and answers
// go to it.
//
// Failures fill the status with the context text and the system's error text (errnoMessage); success
// clears it. Waits are cut into one-second steps that ask the feedback whether to stop; a stop returns
// its stop status.
//
// Threads: a socket belongs to one thread at a time.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class COperationFeedback;

class CUdpSocket {
 public:
  // The largest datagram IPv4 carries; a receive buffer of this size never cuts one.
  static constexpr size_t kMaxDatagram = 65536;

  CUdpSocket() = default;
  // Closes the descriptor.
  ~CUdpSocket();
  CUdpSocket(const CUdpSocket&) = delete;
  CUdpSocket& operator=(const CUdpSocket&) = delete;

  // Creates the descriptor ("cannot create udp socket") and binds it to the port on the dotted
  // bind address, or on every address when it is empty ("cannot bind to udp socket"); port 0 lets
  // the system choose (see localPort). A failure leaves the socket closed.
  void open(int port, const char* bindAddress, EErrorCode& status);
  // Waits without limit (asking the feedback each second, when there is one) for the next datagram
  // and reads it whole into buffer (a longer one is cut at capacity and still removed); `length`
  // gets its size, the sender becomes the peer. Failure: "cannot receive udp socket: ...".
  void receiveDatagram(uint8_t* buffer, size_t capacity, size_t& length, COperationFeedback* feedback,
                       EErrorCode& status);
  // Sends the bytes as one datagram to the peer (the last datagram's sender). Failures: "cannot send
  // udp socket: ..." and, when only a part went, "cannot send udp socket, socket closed: ...".
  void send(const void* bytes, size_t length, EErrorCode& status);
  // Closes the descriptor (nothing on a closed socket).
  void close();

  int descriptor() const { return m_descriptor; }
  const sockaddr_in& peer() const { return m_peer; }
  // The local port, or -1 without a descriptor.
  int localPort() const;
  // "ip: %s, port: %i" of the peer.
  TString peerText() const;

 private:
  int m_descriptor = -1;
  sockaddr_in m_peer{};
};
