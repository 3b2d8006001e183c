// The helper daemon as a real process for tests: started with fork and exec in a redirected system
// (TESSALY_ROOT and HOME in fresh temporary folders, the ports 5642, 5645 and 8085 moved to free
// ports through TESSALY_PORT_<n>), its standard output and error kept as the log, stopped with a
// signal and reaped.
//
// Waits are bounded: starting waits until the command port listens (read from the kernel's socket
// table, so the wait itself opens no session), log and exit waits wake on every new output.
//
// Threads: one test thread drives it; a reader thread of its own collects the output.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TempFolder.h"

namespace testsupport {

// True while a socket listens on this TCP port (any address, IPv4 or IPv6), per the kernel's table.
bool tcpPortListens(int port);
// Waits until a socket listens on the port, reading the table again every 20 ms; false after the time.
bool waitUntilListening(int port, int timeoutSeconds);
// True while a socket is bound to this UDP port (any address, IPv4 or IPv6), per the kernel's table.
bool udpPortBound(int port);
// Waits until a socket is bound to the UDP port, reading the table again every 20 ms; false after the
// time. A datagram sent before then is lost (no one would ever answer it).
bool waitUntilBound(int port, int timeoutSeconds);

class CWardendProcess {
 public:
  // Makes the temporary root and home and chooses the ports; starts nothing.
  CWardendProcess();
  // Kills a process still running (SIGKILL) and reaps it.
  ~CWardendProcess();
  CWardendProcess(const CWardendProcess&) = delete;
  CWardendProcess& operator=(const CWardendProcess&) = delete;

  const std::string& root() const { return m_root.path(); }
  const std::string& home() const { return m_home.path(); }
  // The real path of a fixed path text of the system ("/Users/Shared/tessaly/server.settings").
  std::string fixedPath(const std::string& text) const { return m_root.path() + text; }
  // Keeps the program's root and home in these folders (made when missing) instead of temporary ones,
  // for a daemon that `make run` starts again on what an earlier run left. Call before start.
  bool keepFoldersAt(const std::string& root, const std::string& home) {
    return m_root.keepAt(root) && m_home.keepAt(home);
  }
  int commandPort() const { return m_commandPort; }
  int discoveryPort() const { return m_discoveryPort; }
  int webPort() const { return m_webPort; }
  // Moves the command port before start (for a test that occupies it first).
  void setCommandPort(int port) { m_commandPort = port; }
  // Arguments given to the program after its path at the next start (none by default).
  void setArguments(const std::vector<std::string>& arguments) { m_arguments = arguments; }
  // One more environment variable for the next start ("TESSALY_DEADLINE_SECONDS", "3"); a name
  // given again replaces its value.
  void setEnvironment(const std::string& name, const std::string& value) { m_environment[name] = value; }
  // The mount points whose changes the daemon records, separated by ':' (TESSALY_RECORDED_VOLUMES).
  // None by default, so that daemons of parallel tests never record each other's journals.
  void setRecordedVolumes(const std::string& mountPoints) { m_recordedVolumes = mountPoints; }

  // Starts the program. With waitForPort, true only once the command port listens within
  // realTimeLimit(timeoutSeconds) (a sanitized daemon on two busy cores takes tens of seconds, and the
  // wait ends at once when the process ends); otherwise true once the process runs. False (with the
  // reason in the log) when it cannot start.
  bool start(const std::string& program, bool waitForPort = true, int timeoutSeconds = 30);
  // Sends a signal to the running process; false when it is not running.
  bool signal(int signalNumber);
  // Waits for the process's end within the time; then exitCode is its exit code (128 + the signal
  // when a signal ended it). False when it still runs.
  bool waitForExit(int timeoutSeconds, int& exitCode);
  bool running() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  // Everything the process printed so far.
  std::string log();
  // Waits until the log contains the text; false after the time or once the process closed its output
  // without printing it.
  bool waitForLog(const std::string& text, int timeoutSeconds);
  // The number of lines of the log that contain the text.
  int countLogLines(const std::string& text);
  // Waits until at least `count` lines contain the text; false after the time or once the output closed.
  bool waitForLogLines(const std::string& text, int count, int timeoutSeconds);

 private:
  void readOutput(int fd);

  CTempFolder m_root;
  CTempFolder m_home;
  int m_commandPort = 0;
  int m_discoveryPort = 0;
  int m_webPort = 0;
  std::vector<std::string> m_arguments;
  std::map<std::string, std::string> m_environment;
  std::string m_recordedVolumes;
  pid_t m_pid = -1;
  std::thread m_reader;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_log;
  bool m_outputClosed = false;
};

}  // namespace testsupport
