// A throwaway certificate authority for TLS tests, and a TLS server on loopback that uses it.
//
// The authority and a server certificate (subject "localhost", alternative names DNS:localhost
// and IP:127.0.0.1) are made once per process by the system's `openssl req` and `openssl x509`
// in a temporary folder that goes at process exit. The server is written on the TLS library
// directly, so a test controls when it reads, writes and sends its close-notify.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct STestCertificates {
  bool ok = false;           // false when openssl failed; `error` says why
  std::string error;
  std::string folder;
  std::string caCertificate;      // path of the authority's certificate (PEM)
  std::string serverCertificate;  // path of the server's certificate (PEM)
  std::string serverKey;          // path of the server's private key (PEM)
  std::string caPem;              // the authority's certificate itself
};

// The process's test authority, made on first use; when the environment variable below names a
// folder (a test passes its own to a child process), the authority there is used instead. Any
// thread.
const STestCertificates& testCertificates();
inline constexpr const char* testCertificatesFolderVariable = "TESSALY_TEST_CA_FOLDER";

// A TLS server on a loopback address at a free port. Each accepted connection gets a handshake
// with the test certificate, then the handler runs in a thread of its own with the connection;
// when it returns the server frees the connection and closes the descriptor without a
// close-notify (a handler that wants one calls SSL_shutdown itself). A failed handshake is counted
// and the handler not called.
class CTlsTestServer {
 public:
  using Handler = std::function<void(SSL* ssl, int descriptor)>;

  // `maxVersion` limits the protocol the server offers (for example TLS1_1_VERSION; 0: none).
  // `certificate` and `key` (PEM paths) replace the test authority's server certificate.
  CTlsTestServer(const std::string& address, Handler handler, int maxVersion = 0, const std::string& certificate = "",
                 const std::string& key = "");
  ~CTlsTestServer();
  CTlsTestServer(const CTlsTestServer&) = delete;
  CTlsTestServer& operator=(const CTlsTestServer&) = delete;

  int port() const { return m_port; }
  // The server name the last client sent (empty without one).
  std::string lastServerName();
  int failedHandshakes() const { return m_failed.load(); }

 private:
  static int serverNameCallback(SSL* ssl, int* alert, void* argument);
  void acceptLoop();

  Handler m_handler;
  SSL_CTX* m_context = nullptr;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_failed{0};
  std::thread m_acceptThread;
  std::mutex m_lock;
  std::string m_serverName;
  std::vector<std::thread> m_workers;
};

// Reads exactly `length` bytes from a TLS connection (blocking descriptor); false on failure.
bool tlsReadAll(SSL* ssl, void* bytes, size_t length);
// Writes all bytes; false on failure.
bool tlsWriteAll(SSL* ssl, const void* bytes, size_t length);

}  // namespace testsupport
