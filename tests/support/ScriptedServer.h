// A loopback peer that speaks exact bytes, for the tests of the line, FTP and HTTP exchanges: it
// listens on 127.0.0.1 at a free port and serves each accepted connection with the next script
// added. A script is a list of steps; each step first reads what it is told to (one HTTP request,
// one line, or everything until the client closes), records those bytes, then sends its reply
// bytes exactly as given and optionally closes. After the last step the connection is held until
// the client closes it. With a TLS context the server does the TLS handshake first.
//
// It runs on CLoopbackServer: each connection is served on a thread of its own; the test thread
// adds scripts and reads what was received. The destructor wakes every connection that still
// waits and ends them all.
#pragma once

#include <openssl/ssl.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace testsupport {

class ScriptedServer {
 public:
  enum class Read {
    nothing,      // send at once
    httpRequest,  // a head up to its empty line, then a Content-Length or chunked body
    line,         // bytes up to and including LF
    untilClose,   // everything until the client closes (then the connection ends)
  };
  struct Step {
    Read read = Read::httpRequest;
    std::string reply;
    bool closeAfter = false;
    bool endOutput = false;  // after the reply, end the sending side only (the peer sees the end)
    // When set, the reply is made from the bytes this step read (an answer that names what was asked).
    std::function<std::string(const std::string& received)> respond{};
  };

  // tlsContext, when given, is a server context with its certificate and key loaded; the server
  // takes a reference and frees it at the end. Port 0 takes a free port; a fixed port is for
  // tests in a network namespace of their own (NetworkNamespace.h).
  explicit ScriptedServer(SSL_CTX* tlsContext = nullptr, int port = 0);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  int port() const { return m_server->port(); }
  // The next accepted connection runs these steps (scripts are taken in the order added).
  void addConnection(std::vector<Step> steps);
  // Shorthand: one connection that answers each HTTP request with the next reply.
  void addHttpConnection(const std::vector<std::string>& replies, bool closeAfterLast = false);

  // Waits until n reads have been recorded (or the time is up); true when they have.
  bool waitForRecorded(size_t n, int timeoutMs = 10000);
  // Waits until the server has finished serving n connections.
  bool waitForFinished(int n, int timeoutMs = 10000);
  // The bytes each read recorded, over all connections, in order.
  std::vector<std::string> recorded();
  int acceptedCount();

 private:
  void assign(int fd);
  void serve(int fd);
  void finish();

  SSL_CTX* m_tls = nullptr;
  int m_wakeFds[2] = {-1, -1};  // written once at the end: every waiting connection stops
  std::unique_ptr<CLoopbackServer> m_server;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::vector<Step> > m_scripts;
  // Scripts handed to accepted connections (by descriptor) in the order they were accepted.
  std::map<int, std::vector<Step> > m_assigned;
  std::vector<std::string> m_recorded;
  int m_accepted = 0;
  int m_finished = 0;
};

}  // namespace testsupport
