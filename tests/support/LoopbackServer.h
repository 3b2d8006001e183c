// A plain TCP server on a loopback address for tests, written on the system's own socket calls so
// it is independent of the socket layer under test. It listens on a free port and serves each
// accepted connection with the handler in a thread of its own.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class CLoopbackServer {
 public:
  // Gets the accepted descriptor; the server closes it when the handler returns.
  using Handler = std::function<void(int descriptor)>;

  // Listens on `address` (for example "127.0.0.1" or "127.0.0.2") at a free port, or at `port`
  // when one is given (for tests in a network namespace of their own, NetworkNamespace.h).
  // `accepted`, when given, runs on the accepting thread for each connection before its handler
  // starts, so it sees connections in the order they were accepted (the handlers' threads may start
  // in any order).
  CLoopbackServer(const std::string& address, Handler handler, int port = 0, Handler accepted = nullptr);
  // Stops accepting and waits for every handler to return.
  ~CLoopbackServer();
  CLoopbackServer(const CLoopbackServer&) = delete;
  CLoopbackServer& operator=(const CLoopbackServer&) = delete;

  int port() const { return m_port; }
  int accepted() const { return m_accepted.load(); }

 private:
  void acceptLoop();

  Handler m_handler;
  Handler m_onAccepted;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_accepted{0};
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::vector<std::thread> m_workers;
};

// Plain descriptor helpers: all bytes or false.
bool sendAllBytes(int descriptor, const void* bytes, size_t length);
bool receiveAllBytes(int descriptor, void* bytes, size_t length);
// Reads until the peer closes; returns what came.
std::string receiveUntilClosed(int descriptor);

// A TCP port for a server a test starts, or for a connection the test wants refused: no socket has
// it bound now, and no other process that asks here (any test of any checkout on this computer) gets
// it while this one runs, nor this one again. It lies outside the range the system takes the ports
// of outgoing connections from, so no connection of a test running beside takes it before the server
// binds it. 0 when every port was tried. Any thread may call it.
int unusedLoopbackPort();

// Whether something accepts connections on the TCP port of 127.0.0.1 (a connect and a close).
bool loopbackPortAccepts(int port);

// The number of descriptors this process has open (/proc/self/fd), less the one unusedLoopbackPort
// keeps.
int openDescriptorCount();

}  // namespace testsupport
