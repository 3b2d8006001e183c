/*
 * Runs the FTP server script as a child process and reads back the log of commands it received.
 * Starting passes the folder, account and log path on the command line, then learns the port from
 * the child's first output line over a pipe. The URL is built from that port, so it is of use only
 * after a successful start.
 */
#include "tests/support/FtpStandIn.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/BuildPaths.h"

extern char** environ;

namespace testsupport {

namespace {

const char* const kPython = "/usr/bin/python3";

std::string randomPassword() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "pw";
  static const char digits[] = "0123456789abcdef";
  std::string out = "Pw-";
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace

CFtpStandIn::CFtpStandIn(std::vector<std::string> options)
    : m_options(std::move(options)), m_password(randomPassword()) {}

CFtpStandIn::~CFtpStandIn() { stop(); }

// Waits for the child after the signal so that no zombie stays. Resetting the id makes a second
// call, such as the destructor's, do nothing.
void CFtpStandIn::stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGTERM);
  int status;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

std::string CFtpStandIn::url(const std::string& relative) const {
  std::string result = "ftp://127.0.0.1:" + std::to_string(m_port);
  if (!relative.empty()) result += "/" + relative;
  return result;
}

std::string CFtpStandIn::folder(const std::string& relative) const {
  return relative.empty() ? m_folder.sub("root") : m_folder.sub("root/" + relative);
}

bool CFtpStandIn::start(std::string& reason) {
  if (access(kPython, X_OK) != 0) {
    reason = "/usr/bin/python3 is not installed";
    return false;
  }
  mkdir(folder().c_str(), 0755);
  const std::string script = sourcePath("tests/support/ftpstandin.py");
  std::vector<std::string> arguments = {kPython,    script,     "--root",    folder(), "--user",
                                        m_user,     "--password", m_password, "--log",  m_folder.sub("commands.log")};
  arguments.insert(arguments.end(), m_options.begin(), m_options.end());
  // These pointers borrow the strings in `arguments`, which must not change until the spawn has
  // returned.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Close-on-exec keeps both pipe ends out of the child, except for the copy made on its standard
  // output below.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    reason = "cannot make a pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  const std::string errors = m_folder.sub("errors.log");
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  const int spawned = posix_spawn(&pid, kPython, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the write end closed, a child that dies early gives end of file here
  // instead of a full wait.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    reason = "cannot start the FTP stand-in";
    return false;
  }
  m_pid = pid;
  // The first line is "PORT <n>"; 20 s for python to start.
  std::string line;
  // The line may arrive in pieces, so reading goes on until the newline; each wait has its own 20
  // s limit.
  pollfd wait = {pipeEnds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&wait, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(pipeEnds[0]);
  // "PORT 2121" gives 2121; any other first line leaves the port as it was.
  if (line.compare(0, 5, "PORT ") == 0) m_port = std::atoi(line.c_str() + 5);
  if (m_port > 0) return true;
  // The child is ended first, so its error log is complete when it is read for the reason.
  stop();
  std::ifstream log(errors);
  reason = "the FTP stand-in did not start: " +
           std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  return false;
}

std::vector<std::string> CFtpStandIn::commands() const {
  std::vector<std::string> found;
  std::ifstream log(m_folder.sub("commands.log"));
  std::string line;
  while (std::getline(log, line)) found.push_back(line);
  return found;
}

int CFtpStandIn::count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& command : commands())
    if (command.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

}  // namespace testsupport
