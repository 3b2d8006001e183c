// A cloud service stand-in: tests/fakes/standin.py with one service module (tests/fakes/<service>.py),
// run by /usr/bin/python3 on 127.0.0.1 at ports it chooses, over TLS with the test authority's server
// certificate (tests/support/TestCertificateAuthority.h) unless asked for plain HTTP. Ended by its
// process id. A suite trusts the authority through "rootCerts.pem" under its redirected root, as
// tests/storage/cloud/main.cpp does.
//
// Besides the service's own requests, every listener answers the control requests of the framework
// (see standin.py): faults scripted ahead, the log of received requests, the service's store.
// Any thread may use one object once it started; starting and stopping belong to one thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/StorageConformance.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

// One request as the stand-in received it.
struct SStandInRequest {
  std::string listener;  // the listener's name ("api" for the first)
  int connection = 0;    // numbered from 1 in the order of acceptance, over all listeners
  std::string line;      // the request line as sent
  std::string method;
  std::string target;    // as sent, an absolute form reduced to path and query
  std::string path;      // percent-decoded
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  size_t bodyLength = 0;
  std::string body;  // the body, when it is shorter than 4 KiB

  // The first value of the header (name in any case), "" when missing; how many lines carry it.
  std::string header(const std::string& name) const;
  int headerCount(const std::string& name) const;
};

class CCloudStandIn : public IStorageServer {
 public:
  // `options` go to the service module ({"--page-size", "3"}).
  explicit CCloudStandIn(std::string service, std::vector<std::string> options = {}, bool tls = true);
  ~CCloudStandIn() override;
  CCloudStandIn(const CCloudStandIn&) = delete;
  CCloudStandIn& operator=(const CCloudStandIn&) = delete;

  // Starts the stand-in and waits for all its ports. False with the reason (its error output) when it
  // cannot run here.
  bool start(std::string& reason) override;
  // Ends the process (SIGTERM, then waits for it). Safe to call twice.
  void stop() override;
  // Before start: the stand-in's folder (its error output "errors.log", its request log "requests.log"
  // and, with keepStore, the service's store in "store") is `folder`, made when missing and kept. A kept
  // store is read at start and written when the stand-in ends by stop(); a service module without
  // load_store/save_store then refuses to start.
  bool keepFolderAt(const std::string& folder, bool keepStore);
  std::string errorLog() const { return m_folder.sub("errors.log"); }
  std::string requestLog() const { return m_folder.sub("requests.log"); }
  std::string storeFolder() const { return m_folder.sub("store"); }

  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }
  // The port of the listener at `index` (in the order the service names them); 0 before start.
  int port(size_t index = 0) const { return index < m_ports.size() ? m_ports[index] : 0; }
  // "https://127.0.0.1:<port>" ("http://" without TLS).
  std::string origin(size_t index = 0) const;
  // "127.0.0.1:<port>".
  std::string hostPort(size_t index = 0) const;

  // Sends one request on a connection of its own (closed after) and answers the status code (0 when
  // the exchange failed), with the answer's body in `answer`.
  int request(const std::string& method, const std::string& target, const std::string& body, std::string& answer,
              size_t index = 0) const;
  // Sends `bytes` as they are on a new connection, half-closes nothing, and reads until the peer closes
  // or `seconds` pass: everything the stand-in sent back.
  std::string exchange(const std::string& bytes, int seconds = 10, size_t index = 0) const;

  // Appends faults (a JSON list, see standin.py); false when the stand-in refused them.
  bool script(const std::string& faultsJson) const;
  // The requests received so far (the control requests left out); `clear` empties the log after.
  std::vector<SStandInRequest> log(bool clear = false) const;
  // The service's store as JSON, read or replaced.
  std::string state() const;
  bool setState(const std::string& json) const;

  // Seconds of processor time (user and system) the process has used so far; -1 when unknown.
  double cpuSeconds() const;

 private:
  std::string m_service;
  std::vector<std::string> m_options;
  bool m_tls;
  CTempFolder m_folder;
  bool m_kept = false;
  bool m_keepStore = false;
  pid_t m_pid = -1;
  std::vector<int> m_ports;
};

// What the google stand-in (tests/fakes/google.py) takes as the product's client by default.
inline constexpr const char* kStandInClientId = "standin-client.apps.example";
inline constexpr const char* kStandInClientSecret = "standin-secret";

// Writes the cloud settings (0600, as a packager would) under the redirected root, pointing the Google
// back-ends' API and accounts host at the google stand-in's listener `hostPort` with its client.
bool writeGoogleSettings(const std::string& hostPort);

// What the dropbox stand-in (tests/fakes/dropbox.py) takes as the product's application by default.
inline constexpr const char* kDropboxAppKey = "standinappkey01";
inline constexpr const char* kDropboxAppSecret = "standinsecret01";

// Writes the Dropbox lines of the cloud settings (0600, as a packager would), keeping the other lines:
// the API and web host `api`, the content host `content` (the stand-in's two listeners) and its
// application key and secret.
bool writeDropboxSettings(const std::string& api, const std::string& content);

}  // namespace testsupport
