// A real OpenStack Swift for the Swift back-end's tests: Debian's account, container and object
// servers and two proxies (plain HTTP, and TLS with the test authority's certificate for "localhost"
// and 127.0.0.1), each started in the foreground with configurations, rings, a device folder and
// swift.conf of its own in a temporary folder, on 127.0.0.1 at free ports (never the system's
// configuration or ports), and ended by its process id. A memcached of its own keeps tempauth's tokens;
// flushing it voids every token.
//
// Sign-in is tempauth's v1 with the account "test", user "tester" and key "testing" (user field
// "test:tester"); a second account "bulk" (user "bulk:lister", key "listing") is for tests that need an
// account to themselves. The proxies' pipeline holds our test filter (tests/support/swifttestfilter.py): it
// logs every request with the client's port, answers POST .../v2.0/tokens with 404 and maps GET /auth
// to tempauth's /auth/v1.0. Containers are made by the client (the account is made on first use).
//
// Threads: one test thread drives a server; the server's processes serve any number of connections.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/StorageConformance.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class SwiftServer : public IStorageServer {
 public:
  // One request the proxies received.
  struct SRequest {
    int clientPort = 0;
    std::string method;
    std::string path;              // as the proxy decoded it, blanks as "%20"
    std::string transferEncoding;  // "-" when absent
    std::string destination;       // the Destination header, "-" when absent
  };

  SwiftServer() = default;
  ~SwiftServer() override;
  SwiftServer(const SwiftServer&) = delete;
  SwiftServer& operator=(const SwiftServer&) = delete;

  // Starts everything and waits until both proxies answer "/info". False with a reason when a
  // program is missing or did not start.
  bool start(std::string& reason) override;
  // Ends every process (also done by the destructor).
  void stop() override;
  // Before start: configurations, rings, devices ("srv") and logs in `folder` (made when missing) and
  // kept after the stop instead of a temporary folder; objects stored by an earlier start stay.
  bool keepFolderAt(const std::string& folder) { return m_folder.keepAt(folder); }
  // The folder of the devices (where the objects lie) and the servers' log.
  std::string devicesFolder() const { return m_folder.path() + "/srv"; }
  std::string logFile() const { return m_folder.path() + "/servers.log"; }

  int port() const { return m_proxyPort; }
  int tlsPort() const { return m_tlsPort; }
  static std::string user() { return "test:tester"; }
  static std::string key() { return "testing"; }
  static std::string account() { return "AUTH_test"; }
  // "flush_all" to the memcached: every token is void afterwards. False when it did not answer OK.
  bool flushTokens();
  // A fresh tempauth token of "test:tester" from the plain proxy ("" when it gave none).
  std::string token();
  // One request to the plain proxy with a fresh token of "test:tester" (never shown) and
  // "Connection: close"; answers the whole answer, "" when the exchange failed.
  std::string signedRequest(const std::string& method, const std::string& path);
  // Every request the proxies logged so far, in order; clearRequests forgets them.
  std::vector<SRequest> requests() const;
  void clearRequests();
  // The plain or TLS proxy's process (for its CPU time).
  pid_t proxyProcess(bool tls) const { return tls ? m_tlsPid : m_proxyPid; }

 private:
  bool startOnce(std::string& reason);
  pid_t spawn(const std::vector<std::string>& arguments, const std::string& output, std::string& reason);

  CTempFolder m_folder;
  std::vector<pid_t> m_pids;
  pid_t m_proxyPid = -1;
  pid_t m_tlsPid = -1;
  int m_proxyPort = 0;
  int m_tlsPort = 0;
  int m_memcachedPort = 0;
};

// The process's Swift, started on first use and ended at exit (or null, with the reason, when it
// cannot run here). Any test thread.
SwiftServer* sharedSwift(std::string& reason);

}  // namespace testsupport
