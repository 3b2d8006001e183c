// A real SMB server for the share storage's tests: Debian's smbd in the foreground
// ("smbd --foreground --no-process-group -s <conf>") on 127.0.0.1 only, port 445 (SMB clients know
// no other here), without NetBIOS, its private, lock, state, cache and pid folders and its one writable
// share "[share]" in a temporary folder of its own, and one test account (CSystemAccount) added to its
// password database. Ended by its process id.
//
// Port 445 is one per machine: a server holds a lock file ("/tmp/tessaly-smbd-445.lock") from start to
// stop, so servers of tests running at the same time take turns. Needs root; `start` says why not.
// Holding it, `start` detaches the mounts of 127.0.0.1's shares that clients of earlier servers left in
// folders of mounts of ours (a killed client never unmounts; its login was another server's account).
//
// Threads: one test thread drives a server.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class SambaServer {
 public:
  SambaServer();
  ~SambaServer();  // stop
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // Starts smbd and waits until port 445 accepts connections (waiting up to realTimeLimit(300) for
  // another test's server to end). False with a reason when it could not start.
  bool start(std::string& reason);
  // Keeps the configuration, data and logs in `folder` (made when missing) instead of a temporary
  // folder, for a server that `make run` starts again on what an earlier run left. Call before start.
  bool keepFolderAt(const std::string& folder) { return m_folder.keepAt(folder); }
  // smbd's own log (its standard output).
  std::string logFile() const { return m_folder.sub("log/smbd.out"); }
  void stop();
  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  // The account that may use the share.
  const std::string& user() const { return m_account->name(); }
  const std::string& password() const { return m_account->password(); }
  // The folder the share serves (writable by the account).
  std::string shareFolder() const { return m_folder.sub("share"); }

 private:
  CTempFolder m_folder;
  std::unique_ptr<CSystemAccount> m_account;
  pid_t m_pid = -1;
  int m_lockFd = -1;
};

}  // namespace testsupport
