// The helper daemon under its keep-alive supervisor (platform/tools/supervisor.cpp), for tests: the
// supervisor runs as a CWardendProcess (temporary root and home, moved ports, its own messages as the
// process's log) and starts the daemon from the installed path inside that root, with the daemon's
// output in the root's "/var/log/wardend.log" and "/var/log/wardenderror.log". The daemon's pid is read
// from the supervisor's state file.
//
// Waits are bounded polls of the state file and the kernel's socket table.
// Threads: one test thread drives it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/WardendProcess.h"

namespace testsupport {

class CSupervisedWardend {
 public:
  // `supervisor` is the supervisor program's path.
  explicit CSupervisedWardend(const std::string& supervisor);
  // Stops the supervisor (SIGTERM, then SIGKILL) and kills a daemon it left behind.
  ~CSupervisedWardend();
  CSupervisedWardend(const CSupervisedWardend&) = delete;
  CSupervisedWardend& operator=(const CSupervisedWardend&) = delete;

  CWardendProcess& process() { return m_process; }
  std::string installedPath() const { return m_process.fixedPath("/Library/PrivilegedHelperTools/com.tessaly.wardend"); }
  std::string statePath() const { return m_process.fixedPath("/var/run/com.tessaly.wardend.job"); }
  std::string outputLogPath() const { return m_process.fixedPath("/var/log/wardend.log"); }
  std::string errorLogPath() const { return m_process.fixedPath("/var/log/wardenderror.log"); }

  // Copies an executable to the installed path: written beside it and renamed into place, so the
  // installed file is a new one (a running daemon keeps its old file). False on failure.
  bool install(const std::string& executable);
  // Starts the supervisor with the given options (added after a short restart delay and back-off
  // suitable for tests). With waitForPort, true once the daemon's command port listens.
  bool start(const std::vector<std::string>& options = {}, bool waitForPort = true, int timeoutSeconds = 30);
  // The two pids of the state file; false when it is missing or unreadable.
  bool readState(pid_t& supervisor, pid_t& child) const;
  // Waits until the state file names a running daemon other than `previous` (0: any) and, with
  // waitForPort, its command port listens; answers its pid, or 0 after the time.
  pid_t waitForWardend(pid_t previous, int timeoutSeconds, bool waitForPort = true);
  // SIGTERM to the supervisor and a wait for its end; false when it did not end in time.
  bool stop(int timeoutSeconds, int& exitCode);

 private:
  std::string m_supervisor;
  CWardendProcess m_process;
  pid_t m_lastChild = 0;
};

}  // namespace testsupport
