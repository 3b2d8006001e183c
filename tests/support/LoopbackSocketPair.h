// Two connected sockets of the socket layer over a loopback address, for tests of what travels
// between them. The socket layer cannot take over a descriptor, so the pair is made the way the
// programs make connections: a listening socket on a free port, a connect to it, an accept.
// Header-only: only suites that link the socket layer include it.
#pragma once

#include <string>

#include "net/CSocket.h"

namespace testsupport {

class CLoopbackSocketPair {
 public:
  // Connects `client` to `server` over `address` (for example "127.0.0.1"); both with the
  // time-out `timeout` (seconds). On failure `failure` says why and both stay idle.
  explicit CLoopbackSocketPair(const char* address = "127.0.0.1", int timeout = 10)
      : client(timeout), server(timeout) {
    // With a time-out of 0 the first listen binds and listens, then gives up waiting at once; the
    // port is known and the client's connect completes in the kernel's backlog, so no thread and no
    // waiting is needed.
    CSocket listening(0);
    EErrorCode status;
    listening.prepareListening(address, 0, nullptr, status);
    if (status.isSuccess()) listening.listen(server, nullptr, status);
    if (!listening.isListening()) {
      failure = std::string("cannot listen: ") + status.m_message.c_str();
      return;
    }
    listening.setTimeout(timeout);
    client.connect(address, listening.localPort(), false, nullptr, status);
    if (status.isSuccess()) listening.listen(server, nullptr, status);
    if (status.isFailure()) failure = std::string("cannot connect the pair: ") + status.m_message.c_str();
    EErrorCode ignored;
    listening.close(ignored);
  }

  bool connected() const { return failure.empty(); }

  CSocket client;
  CSocket server;
  std::string failure;
};

}  // namespace testsupport
