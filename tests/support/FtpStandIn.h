// An FTP server for the answers vsftpd never gives: tests/support/ftpstandin.py (pyftpdlib, run by
// /usr/bin/python3) on 127.0.0.1 at a port it chooses, serving a temporary folder to one user with a
// random password, with the behaviours the test asks for (see the script's options: replies in place
// of chosen commands, a greeting, USER without PASS, a listing of the test's own, connections cut at
// chosen moments). Ended by its process id.
//
// Its paths are the served folder's: url("a/b") is "ftp://127.0.0.1:<port>/a/b".
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CFtpStandIn {
 public:
  // `options`: the script's options, each argument a string ({"--reply", "EPSV|0|502|No."}).
  explicit CFtpStandIn(std::vector<std::string> options = {});
  ~CFtpStandIn();
  CFtpStandIn(const CFtpStandIn&) = delete;
  CFtpStandIn& operator=(const CFtpStandIn&) = delete;

  // Starts the server and waits for its port. False with the reason when it cannot run here.
  bool start(std::string& reason);
  void stop();

  int port() const { return m_port; }
  // "ftp://127.0.0.1:<port>", with "/" and `relative` appended when given.
  std::string url(const std::string& relative = "") const;
  const std::string& user() const { return m_user; }
  const std::string& password() const { return m_password; }
  // The served folder on the local disk.
  std::string folder(const std::string& relative = "") const;
  // The commands the server received, in order, as sent (PASS masked), and how many begin with
  // `prefix`.
  std::vector<std::string> commands() const;
  int count(const std::string& prefix) const;

 private:
  std::vector<std::string> m_options;
  CTempFolder m_folder;
  std::string m_user = "tester";
  std::string m_password;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace testsupport
