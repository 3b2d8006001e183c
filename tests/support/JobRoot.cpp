/*
 * Points the test process at ports and a supervisor program of its own, then undoes this and stops
 * what was left running. The constructor saves each port variable before overwriting it, and the
 * destructor restores from those copies after it has dealt with the two pids in the state file. A
 * recorded pid is killed only while its process lives and its executable matches, because the
 * number may since belong to another process.
 */
#include "tests/support/JobRoot.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "platform/toolpaths.h"
#include "tests/support/LoopbackServer.h"

namespace testsupport {

namespace {
const char* const kPortVariables[3] = {"TESSALY_PORT_5642", "TESSALY_PORT_5645", "TESSALY_PORT_8085"};

// The file a process runs (pid > 0), or the real path of `path`; "" when unknown.
std::string executableOf(pid_t pid, const std::string& path = "") {
  char target[PATH_MAX];
  if (pid <= 0) return realpath(path.c_str(), target) ? std::string(target) : std::string();
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  std::string file = size > 0 ? std::string(target, static_cast<size_t>(size)) : std::string();
  const std::string deleted = " (deleted)";
  // The kernel adds this suffix to the link once the program file is unlinked; left in place, it
  // would make the comparison with the supervisor's real path fail.
  if (file.size() > deleted.size() && file.compare(file.size() - deleted.size(), deleted.size(), deleted) == 0)
    file.resize(file.size() - deleted.size());
  return file;
}
}  // namespace

bool processGone(pid_t pid) {
  // Signal 0 delivers nothing and only probes the pid. Zero and negative numbers are answered
  // first, since kill would take them as process groups.
  if (pid <= 0 || kill(pid, 0) != 0) return true;
  char name[64];
  snprintf(name, sizeof name, "/proc/%ld/stat", static_cast<long>(pid));
  FILE* file = fopen(name, "re");
  if (!file) return true;
  char line[512] = {};
  const bool read = fgets(line, sizeof line, file) != nullptr;
  fclose(file);
  // The command name may itself hold blanks and parentheses, so the state letter is read after the
  // last ')': "7 (a) b) Z 1" gives Z.
  const char* end = read ? strrchr(line, ')') : nullptr;
  return end && end[1] == ' ' && (end[2] == 'Z' || end[2] == 'X');
}

CJobRoot::CJobRoot(const std::string& supervisor) : m_supervisor(supervisor) {
  for (int i = 0; i < 3; ++i) {
    if (const char* value = getenv(kPortVariables[i])) {
      m_hadPorts[i] = true;
      m_oldPorts[i] = value;
    }
    const int port = unusedLoopbackPort();
    if (i == 0) m_commandPort = port;
    setenv(kPortVariables[i], std::to_string(port).c_str(), 1);
  }
  platform::setToolPath(platform::ESystemTool::supervisor, supervisor);
}

CJobRoot::~CJobRoot() {
  pid_t supervisor = 0, child = 0;
  if (readState(supervisor, child)) {
    // Only what runs from the supervisor program and from this root's files.
    if (supervisor > 0 && !processGone(supervisor) && executableOf(supervisor) == executableOf(0, m_supervisor))
      kill(supervisor, SIGKILL);
    // The added slash keeps siblings out: with root /tmp/a, a program under /tmp/ab does not
    // match.
    if (child > 0 && !processGone(child) && executableOf(child).rfind(root() + "/", 0) == 0) kill(child, SIGKILL);
  }
  platform::setToolPath(platform::ESystemTool::supervisor, "");
  for (int i = 0; i < 3; ++i) {
    if (m_hadPorts[i])
      setenv(kPortVariables[i], m_oldPorts[i].c_str(), 1);
    else
      unsetenv(kPortVariables[i]);
  }
}

bool CJobRoot::readState(pid_t& supervisor, pid_t& child) const {
  supervisor = child = 0;
  FILE* file = fopen(statePath().c_str(), "re");
  if (!file) return false;
  long s = 0, c = 0;
  const bool ok = fscanf(file, "supervisor %ld\nchild %ld", &s, &c) == 2;
  fclose(file);
  supervisor = static_cast<pid_t>(s);
  child = static_cast<pid_t>(c);
  return ok;
}

}  // namespace testsupport
