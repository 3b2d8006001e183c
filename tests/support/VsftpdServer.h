// Debian's vsftpd for the FTP back-end's tests: started in the foreground by the test with a
// configuration of its own on 127.0.0.1 at a free port (never the system's configuration or port 21),
// logging every command it receives, and ended by its process group.
//
// It logs in the server login account (tests/support/SystemAccount.h) with writable local logins, no
// chroot, listing times in UTC and no limit of connections per address. The storage is a fresh folder
// of that account (or one the test gives, such as a small tmpfs), named by its absolute path on the
// server: url() gives "ftp://127.0.0.1:<port><storage>". Needs root; start() says why it cannot run.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CVsftpdServer {
 public:
  // The vsftpd program, or empty when it is not installed.
  static std::string program();

  // `settings`: further lines of the configuration ("cmds_denied=EPSV", "async_abor_enable=YES" ...).
  explicit CVsftpdServer(std::vector<std::string> settings = {});
  ~CVsftpdServer();
  CVsftpdServer(const CVsftpdServer&) = delete;
  CVsftpdServer& operator=(const CVsftpdServer&) = delete;

  // Uses `folder` as the storage instead of a new one (given to the login account; call before start).
  void useStorage(const std::string& folder) { m_storage = folder; }
  // Keeps the configuration, data and logs in `folder` (made when missing) instead of a temporary
  // folder, for a server that `make run` starts again on what an earlier run left. Call before start.
  bool keepFolderAt(const std::string& folder) { return m_folder.keepAt(folder); }
  // The log of every command and reply.
  std::string logFile() const { return m_folder.sub("vsftpd.log"); }
  // Starts vsftpd and waits until it accepts connections. False with the reason when it cannot.
  bool start(std::string& reason);
  void stop();

  int port() const { return m_port; }
  // The listening process (the sessions are its children).
  pid_t pid() const { return m_pid; }
  const std::string& storage() const { return m_storage; }
  // "ftp://127.0.0.1:<port><storage>", with "/" and `relative` appended when given.
  std::string url(const std::string& relative = "") const;
  const std::string& user() const;
  const std::string& password() const;

  // The commands vsftpd received, in order, as sent ("CWD /a", "LIST -la"; PASS masked by vsftpd).
  std::vector<std::string> commands() const;
  // How many received commands begin with `prefix`.
  int count(const std::string& prefix) const;
  // The replies vsftpd sent, in order ("227 Entering Passive Mode (...)").
  std::vector<std::string> replies() const;
  // Forgets what was logged so far.
  void clearLog();
  // Logins that succeeded ("OK LOGIN" lines).
  int logins() const;

 private:
  std::vector<std::string> logged(const std::string& marker) const;

  std::vector<std::string> m_settings;
  CTempFolder m_folder;
  std::string m_storage;
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace testsupport
