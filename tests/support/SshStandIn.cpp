/*
 * Runs a Python SSH server as a child process and learns its port through a pipe. start() checks
 * the prerequisites, spawns the script and blocks until the first output line arrives; that fills
 * m_pid and m_port, on which stop() and address() rely. The child's standard error goes to
 * standin.log in m_folder, which log() rereads in full on each call and waitForLog() polls. The
 * destructor calls stop(), so the child does not outlive the object.
 */
#include "tests/support/SshStandIn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/SshServer.h"

extern char** environ;

namespace testsupport {

CSshStandIn::~CSshStandIn() { stop(); }

std::string CSshStandIn::address() const { return "127.0.0.1:" + std::to_string(m_port); }

bool CSshStandIn::start(const std::string& script, const std::vector<std::string>& arguments, std::string& reason) {
  const char* python = "/usr/bin/python3";
  if (::access(python, X_OK) != 0) {
    reason = "no /usr/bin/python3";
    return false;
  }
  if (::system("/usr/bin/python3 -c 'import paramiko' 2>/dev/null") != 0) {
    reason = "python3-paramiko is not installed (scripts/install-deps installs it)";
    return false;
  }
  ::mkdir(root().c_str(), 0755);
  // The key is made only when none is readable, so a second start on the same object presents the
  // same host key.
  const std::string key = m_folder.sub("host_key");
  if (::access(key.c_str(), R_OK) != 0 && !makeSshKey("rsa", key, reason)) return false;

  std::vector<std::string> all = {python, script, "--host-key", key, "--root", root()};
  all.insert(all.end(), arguments.begin(), arguments.end());
  // argv points into the strings of all, so all must stay unchanged until posix_spawn returns.
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) {
    reason = "no pipe";
    return false;
  }
  const std::string logFile = m_folder.sub("standin.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on descriptor 1, while both original pipe ends close in the child on
  // exec. The parent closes its own write end after the spawn, so a child that dies early shows up
  // as end of file rather than as a full wait.
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, python, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    reason = "cannot start python3";
    return false;
  }
  m_pid = pid;
  // The first line of its output names the port.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    // Waiting at most 100 ms per poll lets the loop look at the 20 second deadline even when the
    // child stays silent.
    pollfd ready{output[0], POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  ::close(output[0]);
  if (line.rfind("PORT ", 0) != 0) {
    // stop() comes first because it waits for the child to exit; log() then reads what the child
    // wrote up to its end.
    stop();
    reason = "the SSH stand-in did not start: " + log();
    return false;
  }
  // For "PORT 40123\n" the text after the five-character prefix is "40123\n", and stoi stops at
  // the newline, giving 40123.
  m_port = std::stoi(line.substr(5));
  return true;
}

void CSshStandIn::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  ::waitpid(m_pid, &status, 0);
  // Makes a second stop(), such as the one from the destructor, return at once instead of
  // signalling a process id already reaped.
  m_pid = -1;
}

std::string CSshStandIn::log() const {
  std::ifstream in(m_folder.sub("standin.log"), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log is checked before the clock, so a timeout of 0 still makes one check. The search resumes
// one character after each hit, so overlapping occurrences count separately: "aa" occurs twice in
// "aaa".
bool CSshStandIn::waitForLog(const std::string& text, int times, int timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  for (;;) {
    const std::string all = log();
    int count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    if (count >= times) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
