// A real SSH server for the SFTP storage's tests: Debian's OpenSSH sshd, started in the foreground
// (`sshd -D -e -f <conf>`) with a configuration and an ed25519 host key of its own in a temporary
// folder, listening on 127.0.0.1 at a free port (never the system's configuration, keys or port 22),
// and ended by its process id. Its log (standard error, LogLevel VERBOSE) is kept in a file.
//
// The configuration: PAM on (passwords and keyboard-interactive are checked against the system's
// accounts, so a test logs in with a CSystemAccount), StrictModes off, the authorised keys of user u
// in "<folder>/u" (authorizeKey), RSA user keys signed with SHA-1 accepted too (the only signature
// Debian's libssh2 1.10 makes with them), SFTP served in-process ("internal-sftp", logging each request
// at VERBOSE), and the authentication methods a test chooses.
//
// Threads: one test thread drives it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

// Makes a client key pair with ssh-keygen and an empty pass phrase: "rsa" in the PEM form, "ed25519"
// in OpenSSH's own form. The public key goes to path + ".pub". False with the reason.
bool makeSshKey(const std::string& type, const std::string& path, std::string& reason);

class CSshServer {
 public:
  // The sshd program, or empty when it is not installed (tests then skip with the reason).
  static std::string program();

  // Chooses the port and the folder; starts nothing.
  CSshServer();
  // Stops the server when it runs.
  ~CSshServer();
  CSshServer(const CSshServer&) = delete;
  CSshServer& operator=(const CSshServer&) = delete;

  // The value of sshd's AuthenticationMethods at the next start: a blank-separated list of methods
  // any one of which logs a user in ("password", "publickey", "keyboard-interactive",
  // "password publickey"). Default: "password".
  void setAuthenticationMethods(const std::string& methods) { m_methods = methods; }
  // Lets the public key file log in as `user`.
  bool authorizeKey(const std::string& user, const std::string& publicKeyFile);
  // Keeps the configuration, data and logs in `folder` (made when missing) instead of a temporary
  // folder, for a server that `make run` starts again on what an earlier run left. Call before start.
  bool keepFolderAt(const std::string& folder) { return m_folder.keepAt(folder); }

  // Starts sshd (making /run/sshd when missing, and a host key when there is none yet) and waits until
  // it listens. False with the reason when it cannot start here.
  bool start(std::string& reason);
  // Ends the server (SIGTERM, then SIGKILL after 5 s) and reaps it; nothing when it does not run.
  void stop();
  // Stops and starts again on the same port, with a new host key when asked.
  bool restart(bool newHostKey, std::string& reason);

  int port() const { return m_port; }
  // "127.0.0.1:<port>", the server part of a storage URL.
  std::string address() const;
  const std::string& folder() const { return m_folder.path(); }
  pid_t pid() const { return m_pid; }

  // The file sshd logs to, and everything it logged so far (all runs).
  std::string logFile() const { return m_folder.sub("sshd.log"); }
  std::string log() const;
  // How often the text occurs in the log.
  int countInLog(const std::string& text) const;
  // Waits until the text occurs at least `times` times in the log; false after the time.
  bool waitForLog(const std::string& text, int times, int timeoutSeconds) const;
  // The processes sshd started for its connections (descendants of the listener), newest last.
  std::vector<pid_t> sessionProcesses() const;
  // Holds the server still while it lives: the listener and every connection's processes are stopped
  // (SIGSTOP), so no answer comes and no new connection is served; all are continued when it goes.
  // `sessionsOnly` leaves the listener running.
  class CHold {
   public:
    explicit CHold(const CSshServer& server, bool sessionsOnly = false);
    ~CHold();
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;
    // The processes held (none when the server does not run).
    const std::vector<pid_t>& held() const { return m_held; }

   private:
    std::vector<pid_t> m_held;
  };

 private:
  bool makeHostKey(std::string& reason);
  bool writeConfiguration(std::string& reason);

  CTempFolder m_folder;
  std::string m_methods = "password";
  pid_t m_pid = -1;
  int m_port = 0;
};

}  // namespace testsupport
