/*
 * Runs the supervisor as a child process and follows the daemon beneath it, which is no child of
 * the test, through the pids in the state file. A test installs an executable first, then calls
 * start, and can use waitForWardend with the old pid to see a restart. The last pid found is kept
 * so that the destructor can end that daemon even if the state file no longer names it.
 */
#include "tests/support/SupervisedWardend.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

void makeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

CSupervisedWardend::CSupervisedWardend(const std::string& supervisor) : m_supervisor(supervisor) {}

CSupervisedWardend::~CSupervisedWardend() {
  // The state is read before the supervisor is stopped, while the file still describes the running
  // pair.
  pid_t supervisor = 0, child = 0;
  readState(supervisor, child);
  if (m_process.running()) {
    int exitCode = 0;
    if (!stop(30, exitCode)) m_process.signal(SIGKILL);
  }
  // A daemon left running by a killed supervisor must not outlive the test.
  for (pid_t pid : {child, m_lastChild})
    if (pid > 0 && kill(pid, 0) == 0) kill(pid, SIGKILL);
}

// The stream states are checked after close, which flushes the last bytes, so an incomplete copy
// is never renamed into place. An empty or unreadable source also fails, as inserting no
// characters sets the stream's fail bit.
bool CSupervisedWardend::install(const std::string& executable) {
  const std::string target = installedPath();
  makeParents(target);
  const std::string temporary = target + ".new";
  std::ifstream in(executable, std::ios::binary);
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  out.close();
  if (!in || !out) return false;
  return chmod(temporary.c_str(), 0755) == 0 && rename(temporary.c_str(), target.c_str()) == 0;
}

bool CSupervisedWardend::start(const std::vector<std::string>& options, bool waitForPort, int timeoutSeconds) {
  std::vector<std::string> arguments = {"--restart-delay", "100", "--backoff", "2000", "--stop-timeout", "10000"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  m_process.setArguments(arguments);
  if (!m_process.start(m_supervisor, false)) return false;
  // Without waitForPort, true says only that the supervisor was launched; no daemon pid has been
  // noted yet.
  return !waitForPort || waitForWardend(0, timeoutSeconds, true) > 0;
}

bool CSupervisedWardend::readState(pid_t& supervisor, pid_t& child) const {
  supervisor = child = 0;
  FILE* file = fopen(statePath().c_str(), "re");
  if (!file) return false;
  long s = 0, c = 0;
  // Both numbers must parse; the file may be caught before its second line is there, and pollers
  // then simply try again.
  bool ok = fscanf(file, "supervisor %ld\nchild %ld", &s, &c) == 2;
  fclose(file);
  supervisor = static_cast<pid_t>(s);
  child = static_cast<pid_t>(c);
  return ok;
}

pid_t CSupervisedWardend::waitForWardend(pid_t previous, int timeoutSeconds, bool waitForPort) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    pid_t supervisor = 0, child = 0;
    // `child > 0` must come before kill, since pid 0 would address the test's own process group.
    // Signal 0 sends nothing and only asks whether the process exists.
    if (readState(supervisor, child) && child > 0 && child != previous && kill(child, 0) == 0 &&
        (!waitForPort || tcpPortListens(m_process.commandPort()))) {
      m_lastChild = child;
      return child;
    }
    // The time is checked after the probe, so even a timeout of 0 looks once. A supervisor that
    // has ended stops the wait early.
    if (std::chrono::steady_clock::now() >= deadline || !m_process.running()) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool CSupervisedWardend::stop(int timeoutSeconds, int& exitCode) {
  if (!m_process.signal(SIGTERM)) return false;
  return m_process.waitForExit(timeoutSeconds, exitCode);
}

}  // namespace testsupport
