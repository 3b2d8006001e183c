// A stand-in for the maker's server: the helper daemon's own request handling (CServerSession) over a
// temporary folder, which it serves as its root ("/version.txt" is <root>/version.txt; a path with a
// ".." component names nothing). Both logins (ticket and key exchange) take the empty user name with
// the empty password. Request 70 is recorded ('a' and 'b' as they arrived) and answered with answer 71
// at the level and message the test chose.
//
// With TLS (the default) a front on `address` speaks TLS with the test authority's server certificate
// (tests/support/TestCertificateAuthority.h: names "localhost" and 127.0.0.1) and relays the bytes to
// the sessions, which listen on 127.0.0.1 at a port of their own; the knobs act in that relay. Without
// TLS the sessions listen on `address` themselves and the knobs do nothing.
//
// Threads: one test thread starts, stops and sets it; the sessions and relays run on threads of their
// own; the read-outs may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CMakerServerStandIn {
 public:
  struct SKnobs {
    bool stall = false;        // complete the handshake, then never read nor answer
    int64_t dropAfter = -1;    // close a connection after this many bytes toward the client
    int64_t tamperAt = -1;     // flip the lowest bit of this byte (from 0) toward the client, per connection
    bool wrongAnswer = false;  // answer request 70 with a frame of identifier 51
  };
  struct SText {
    std::string computer;  // field 'a'
    std::string text;      // field 'b'
  };

  explicit CMakerServerStandIn(bool tls = true, std::string address = "127.0.0.1");

  // A server certificate and key (PEM paths) in place of the test authority's. Call before start.
  void useCertificate(const std::string& certificate, const std::string& key) {
    m_certificate = certificate;
    m_key = key;
  }
  ~CMakerServerStandIn();
  CMakerServerStandIn(const CMakerServerStandIn&) = delete;
  CMakerServerStandIn& operator=(const CMakerServerStandIn&) = delete;

  // Starts listening; false with the reason when it cannot.
  bool start(std::string& reason);
  // Ends every connection and waits for its threads.
  void stop();

  // The port clients connect to, and "address:port".
  int port() const;
  std::string host() const;
  // The folder served as the root.
  const std::string& root() const { return m_root.path(); }

  void setAnswer(uint8_t level, const std::string& message);
  void setKnobs(const SKnobs& knobs);
  SKnobs knobs();
  // Gives the server a new key pair for its key-exchange login (a client that trusted the old key
  // must refuse it).
  void changeKey();

  // The texts of request 70 received so far, in order; waits (at most timeoutMs) for `count` of them.
  std::vector<SText> texts();
  bool waitForTexts(size_t count, int timeoutMs = 10000);
  // Connections accepted so far (by the front with TLS).
  int connections() const { return m_connections.load(); }

  struct SState;  // shared with the sessions and relays

 private:
  void acceptLoop();
  void relay(void* ssl, int descriptor);

  bool m_tls;
  std::string m_address;
  std::string m_certificate, m_key;
  CTempFolder m_root;
  std::shared_ptr<SState> m_state;
  std::atomic<int> m_connections{0};
  std::thread m_acceptThread;
  struct SFront;
  std::unique_ptr<SFront> m_front;
};

}  // namespace testsupport
