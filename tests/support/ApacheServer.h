// A real WebDAV server for the WebDAV back-end's tests: Debian's apache2 with mod_dav and mod_dav_fs,
// started in the foreground ("apache2 -f <conf> -DFOREGROUND") with a configuration, a run folder,
// logs and a served folder of its own in a temporary folder, on 127.0.0.1 at free ports (never the
// system's configuration or ports), and ended by its process id.
//
// It serves one folder twice: "/dav" with Basic authorisation and "/digest" with Digest
// authorisation, both over plain HTTP on port() and over TLS on tlsPort(), whose certificate comes
// from the test authority (TestCertificateAuthority.h; a client trusts it to reach
// "https://localhost:<tlsPort>/dav"). Each server has an account of its own with a random name and
// password. Run as root, the server's processes run as www-data, which owns the served folder.
//
// The access log has one line per request with the method, the target as sent, the status, the
// user and the headers the back-end's requests carry.
//
// Threads: one test thread drives a server; the server's own processes serve any number of
// connections.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

class ApacheServer {
 public:
  // One request of the access log.
  struct SRequest {
    std::string method;
    std::string target;  // as sent: path and query, percent-encoded
    int status = 0;
    std::string user;    // "-" when no login was accepted
    std::string depth, destination, overwrite, transferEncoding, translate, range;  // "-" when absent
  };

  // The apache2 program, or empty when it is not installed (tests then skip with a reason).
  static std::string program();

  ApacheServer();
  ~ApacheServer();
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;

  // Starts apache2 and waits until both ports accept connections. False with a reason when it
  // could not start.
  bool start(std::string& reason);
  // Keeps the configuration, data and logs in `folder` (made when missing) instead of a temporary
  // folder, for a server that `make run` starts again on what an earlier run left. Call before start.
  bool keepFolderAt(const std::string& folder) { return m_folder.keepAt(folder); }
  // Before start: a GET of a served folder answers its HTML index (mod_autoindex), as a plain client
  // that lists folders that way (lftp) needs; without it such a GET is 404.
  void listFoldersForGet() { m_folderIndexes = true; }
  // Ends the server (SIGTERM to its process id, then waits). Nothing when it does not run.
  void stop();
  bool running() const { return m_pid > 0; }
  // The main process (its workers are its children).
  pid_t pid() const { return m_pid; }

  int port() const { return m_port; }
  int tlsPort() const { return m_tlsPort; }
  const std::string& user() const { return m_user; }
  const std::string& password() const { return m_password; }
  // Another account of both logins. The name must not hold ':' or a line end.
  bool addUser(const std::string& name, const std::string& password);

  // "http://127.0.0.1:<port>/dav" + path; "https://localhost:<tlsPort>/dav" + path; the same with
  // "/digest" on the plain port.
  std::string url(const std::string& path = "") const;
  std::string tlsUrl(const std::string& path = "") const;
  std::string digestUrl(const std::string& path = "") const;

  // The error and access logs.
  std::string errorLog() const { return m_folder.sub("logs/error.log"); }
  std::string accessLog() const { return m_folder.sub("logs/access.log"); }
  // The served folder on disk, and a path below it.
  std::string folder() const { return m_folder.sub("dav"); }
  std::string onDisk(const std::string& relative) const { return folder() + "/" + relative; }
  // Writes a file or makes a folder below the served folder ("a/b.txt" makes the folder a), owned by
  // the server's account.
  bool putFile(const std::string& relative, const std::string& bytes);
  bool makeFolder(const std::string& relative);

  // The requests logged so far, in order; waits up to timeoutMs until at least `atLeast` are there
  // (the server logs a request after answering it).
  std::vector<SRequest> requests(size_t atLeast = 0, int timeoutMs = 5000);
  // Forgets the requests logged so far (requests() then starts after them).
  void clearRequests();

 private:
  bool writeAccounts();
  void giveToServer(const std::string& path);

  CTempFolder m_folder;
  pid_t m_pid = -1;
  int m_port = 0;
  int m_tlsPort = 0;
  std::string m_user;
  std::string m_password;
  std::vector<std::pair<std::string, std::string>> m_accounts;
  size_t m_logStart = 0;
  bool m_folderIndexes = false;
};

}  // namespace testsupport
