// A redirected system for tests of the job manager and the authorization broker, set in the test's
// own process (the job manager runs in children of it, which inherit it): TESSALY_ROOT and HOME in
// fresh temporary folders (CRedirectedSystem), the daemon's ports 5642, 5645 and 8085 moved to free
// ports, and the supervisor tool set to the built one. The destructor restores all of it and stops a
// supervisor and daemon that the job manager left running in this root (and nothing else).
//
// Threads: one test thread; the environment changes while no other thread reads it.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CJobRoot {
 public:
  // `supervisor` is the built supervisor program.
  explicit CJobRoot(const std::string& supervisor);
  ~CJobRoot();
  CJobRoot(const CJobRoot&) = delete;
  CJobRoot& operator=(const CJobRoot&) = delete;

  const std::string& root() const { return m_system.root(); }
  std::string fixedPath(const std::string& text) const { return m_system.root() + text; }
  int commandPort() const { return m_commandPort; }
  std::string statePath() const { return fixedPath("/var/run/com.tessaly.wardend.job"); }
  // The two pids of the supervisor's state file; false when it is missing or unreadable.
  bool readState(pid_t& supervisor, pid_t& child) const;

 private:
  CRedirectedSystem m_system;
  std::string m_supervisor;
  int m_commandPort = 0;
  std::string m_oldPorts[3];
  bool m_hadPorts[3] = {};
};

// True once the process is gone (no such process, or a zombie nobody reaps).
bool processGone(pid_t pid);

}  // namespace testsupport
