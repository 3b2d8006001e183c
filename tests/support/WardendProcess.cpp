/*
 * Starts a daemon as a child process with its own root, home and ports, collects its output and
 * lets a test wait for ports, log text or its end. A reader thread appends what comes through the
 * pipe to m_log and sets m_outputClosed at its end; both are guarded by m_lock and announced
 * through m_changed, on which the waiting methods sleep. The closed output stands for the end of
 * the process, so waits give up early when the daemon dies. The port checks read the kernel's
 * socket tables and so make no connection the daemon could notice.
 */
#include "tests/support/WardendProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include "tests/support/LoopbackServer.h"
#include "tests/support/TimeLimits.h"

extern char** environ;

namespace testsupport {

namespace {

// Whether a line of the kernel's socket tables has this local port (and this state, unless empty).
// Lines: "sl local_address rem_address st ...", the local address as HEX_IP:HEX_PORT.
bool socketInTables(std::initializer_list<const char*> tables, int port, const std::string& wanted) {
  for (const char* table : tables) {
    std::ifstream in(table);
    std::string line;
    // The first line holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state)) continue;
      const size_t colon = local.rfind(':');
      if (colon == std::string::npos) continue;
      // The port is hexadecimal: "0100007F:1F90" gives 0x1F90, which is 8080.
      if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port && (wanted.empty() || state == wanted))
        return true;
    }
  }
  return false;
}

}  // namespace

bool udpPortBound(int port) { return socketInTables({"/proc/net/udp", "/proc/net/udp6"}, port, std::string()); }

bool waitUntilBound(int port, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  // The table is read before the clock, so a timeout of 0 still checks once.
  while (!udpPortBound(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool tcpPortListens(int port) {
  // State 0A: LISTEN.
  return socketInTables({"/proc/net/tcp", "/proc/net/tcp6"}, port, "0A");
}

bool waitUntilListening(int port, int timeoutSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!tcpPortListens(port)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

CWardendProcess::CWardendProcess() {
  m_commandPort = unusedLoopbackPort();
  m_discoveryPort = unusedLoopbackPort();
  m_webPort = unusedLoopbackPort();
}

// The kill has to come before the join: the reader ends only when the pipe closes, which a running
// daemon would hold open.
CWardendProcess::~CWardendProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
  }
  if (m_reader.joinable()) m_reader.join();
}

bool CWardendProcess::start(const std::string& program, bool waitForPort, int timeoutSeconds) {
  int output[2];
  // Close-on-exec keeps both pipe ends out of the executed program; dup2 clears the flag on the
  // copies, so the daemon holds the pipe only as its stdout and stderr.
  if (pipe2(output, O_CLOEXEC) != 0) return false;

  // The environment is made before the fork: the child of a threaded process may only make
  // async-signal-safe calls.
  std::vector<std::string> settings;
  const auto replaced = [](const std::string& text) {
    // The names include the "=", so "HOME=" does not also drop a variable such as "HOMEPAGE".
    for (const char* name : {"TESSALY_ROOT=", "HOME=", "TESSALY_PORT_5642=", "TESSALY_PORT_5645=", "TESSALY_PORT_8085=",
                             "TESSALY_RECORDED_VOLUMES="})
      if (text.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    // An inherited value is dropped when the test sets the same name, or the daemon might find the
    // old one first.
    if (replaced(text) || m_environment.count(text.substr(0, text.find('=')))) continue;
    settings.push_back(text);
  }
  for (const auto& [name, value] : m_environment) settings.push_back(name + "=" + value);
  settings.push_back("TESSALY_ROOT=" + m_root.path());
  settings.push_back("HOME=" + m_home.path());
  settings.push_back("TESSALY_PORT_5642=" + std::to_string(m_commandPort));
  settings.push_back("TESSALY_PORT_5645=" + std::to_string(m_discoveryPort));
  settings.push_back("TESSALY_PORT_8085=" + std::to_string(m_webPort));
  settings.push_back("TESSALY_RECORDED_VOLUMES=" + m_recordedVolumes);
  std::vector<char*> environment;
  // Pointers are taken only once settings is complete, since a later push_back could move the
  // strings and leave them dangling.
  for (std::string& text : settings) environment.push_back(text.data());
  environment.push_back(nullptr);
  std::string path = program;
  std::vector<std::string> texts = m_arguments;
  std::vector<char*> arguments = {path.data()};
  for (std::string& text : texts) arguments.push_back(text.data());
  arguments.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) {
    close(output[0]);
    close(output[1]);
    return false;
  }
  if (child == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    execve(path.c_str(), arguments.data(), environment.data());
    // The message goes through the pipe and so appears in the log. _exit skips the exit handlers
    // and stdio buffers copied from the parent.
    static const char failed[] = "cannot execute the daemon\n";
    (void)!write(STDOUT_FILENO, failed, sizeof failed - 1);
    _exit(127);
  }
  // With the parent's write end left open, the reader would never see the end of the output.
  close(output[1]);
  m_pid = child;
  // The reader thread owns the read end from here on and closes it.
  m_reader = std::thread(&CWardendProcess::readOutput, this, output[0]);
  if (!waitForPort) return true;

  // A timeout of 10 becomes 20 seconds at the default scale of 2.
  const auto limit = std::chrono::milliseconds(static_cast<int64_t>(realTimeLimit(timeoutSeconds) * 1000));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> guard(m_lock);
  while (!tcpPortListens(m_commandPort)) {
    // A false answer leaves m_pid set, so the process can still be waited for, and the destructor
    // ends it otherwise.
    if (m_outputClosed || std::chrono::steady_clock::now() >= deadline) return false;
    // The listening socket prints nothing, so the table is read again after each output or a short while.
    m_changed.wait_for(guard, std::chrono::milliseconds(20));
  }
  return true;
}

bool CWardendProcess::signal(int signalNumber) { return m_pid > 0 && kill(m_pid, signalNumber) == 0; }

// A timeout changes nothing, so the call can be repeated. After success m_pid is -1, and signal()
// and a second wait answer false.
bool CWardendProcess::waitForExit(int timeoutSeconds, int& exitCode) {
  if (m_pid <= 0) return false;
  {
    // The process's end closes its output (it starts no children that could keep it open).
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_changed.wait_for(guard, std::chrono::seconds(timeoutSeconds), [this] { return m_outputClosed; }))
      return false;
  }
  int status = 0;
  if (waitpid(m_pid, &status, 0) != m_pid) return false;
  m_pid = -1;
  // After the join the last output is in m_log, so log() is complete when this returns.
  if (m_reader.joinable()) m_reader.join();
  // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return true;
}

std::string CWardendProcess::log() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_log;
}

bool CWardendProcess::waitForLog(const std::string& text, int timeoutSeconds) {
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait_for(guard, std::chrono::seconds(timeoutSeconds),
                     [&] { return m_log.find(text) != std::string::npos || m_outputClosed; });
  // Searched again because the wait also ends when the output closes, with or without the text.
  return m_log.find(text) != std::string::npos;
}

namespace {

int linesContaining(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  std::string line;
  int count = 0;
  while (std::getline(lines, line))
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

}  // namespace

int CWardendProcess::countLogLines(const std::string& text) { return linesContaining(log(), text); }

bool CWardendProcess::waitForLogLines(const std::string& text, int count, int timeoutSeconds) {
  std::unique_lock<std::mutex> guard(m_lock);
  // Counts in m_log directly: countLogLines() would lock m_lock a second time through log() and
  // deadlock.
  m_changed.wait_for(guard, std::chrono::seconds(timeoutSeconds),
                     [&] { return linesContaining(m_log, text) >= count || m_outputClosed; });
  return linesContaining(m_log, text) >= count;
}

void CWardendProcess::readOutput(int fd) {
  char buffer[4096];
  for (;;) {
    // The blocking read is done without the lock, so other threads can use the log while the
    // daemon is silent. Text split over two reads is still found, as the waits search the whole
    // log.
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    std::lock_guard<std::mutex> guard(m_lock);
    // A read error is treated like the end of the output, so no waiter is left sleeping until its
    // timeout.
    if (got <= 0) {
      m_outputClosed = true;
      m_changed.notify_all();
      break;
    }
    m_log.append(buffer, static_cast<size_t>(got));
    m_changed.notify_all();
  }
  close(fd);
}

}  // namespace testsupport
