// A real HTTP/1.1 server for the HTTP client's tests: Debian's nginx, started in the foreground
// with a temporary configuration on 127.0.0.1 and a free port (never the system's configuration
// or ports), serving the files of a temporary folder, and ended by its process id.
//
// The configuration keeps connections alive, serves "*.shtml" through server-side includes (so
// those answers come chunked, without a length), and answers "/redirect/<path>" with a 302 to
// "/<path>". With a certificate and key it serves TLS on the same port.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace testsupport {

class NginxServer {
 public:
  // The nginx program, or empty when it is not installed (tests then skip with a reason).
  static std::string program();

  NginxServer() = default;
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // Writes a file under the served folder ("a/b.txt" makes the folder a).
  bool putFile(const std::string& name, const std::string& bytes);
  // Starts nginx and waits until it accepts connections; with certificate and key files it
  // speaks TLS. False with a reason when it could not start.
  bool start(std::string& reason, const std::string& certificateFile = "", const std::string& keyFile = "");
  int port() const { return m_port; }

 private:
  CTempFolder m_folder;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace testsupport
