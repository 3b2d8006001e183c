/*
 * Runs a real sshd on a loopback port for tests and lets them read its log and freeze its
 * processes. Starting writes the host key and configuration into the server's folder, spawns sshd
 * in the foreground and polls until the port listens; stopping reaps it and sets m_pid to -1,
 * which the process functions take as not running. Log queries reread the whole file, and sshd
 * appends to it, so counts run on across restarts. Session processes are found by following parent
 * links in /proc up to m_pid.
 */
#include "tests/support/SshServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/SystemTools.h"
#include "tests/support/WardendProcess.h"

extern char** environ;

namespace testsupport {

namespace {

// A file that is missing or cannot be opened reads as empty text, which callers cannot tell from
// an empty file.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The parent of a process, from /proc/<pid>/stat (after the command's closing parenthesis); -1 if gone.
// A process listed in /proc may end before its file is read: the read then fails with ESRCH, which
// means gone here. (Not through a stream: libstdc++'s file buffer throws on that read error.)
pid_t parentOf(pid_t pid) {
  std::string stat;
  if (!readFileBytes("/proc/" + std::to_string(pid) + "/stat", stat)) return -1;
  // The command name may itself hold blanks and parentheses, so the search is for the last one:
  // "12 (a) b) S 7" leaves " S 7", which gives state S and parent 7.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

}  // namespace

bool makeSshKey(const std::string& type, const std::string& path, std::string& reason) {
  ::unlink(path.c_str());
  ::unlink((path + ".pub").c_str());
  // The old pair is removed first because ssh-keygen asks before it overwrites a key file, and no
  // one is there to answer.
  std::vector<std::string> arguments = {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "tessaly-test", "-f", path};
  if (type == "rsa") {
    arguments.insert(arguments.end(), {"-b", "2048", "-m", "PEM"});
  }
  std::string output;
  if (runToolCollecting(arguments, std::string(), output) != 0) {
    reason = "ssh-keygen -t " + type + " failed: " + output;
    return false;
  }
  return true;
}

std::string CSshServer::program() {
  return ::access("/usr/sbin/sshd", X_OK) == 0 ? std::string("/usr/sbin/sshd") : std::string();
}

// The port is only picked here, not reserved. Another process may take it before start, which then
// moves to a new one, so read port() and address() after start has succeeded.
CSshServer::CSshServer() : m_port(unusedLoopbackPort()) {}

CSshServer::~CSshServer() { stop(); }

std::string CSshServer::address() const { return "127.0.0.1:" + std::to_string(m_port); }

bool CSshServer::authorizeKey(const std::string& user, const std::string& publicKeyFile) {
  std::string key = readText(publicKeyFile);
  if (key.empty()) return false;
  // sshd reads the file as the user.
  const std::string path = m_folder.sub(user);
  if (!writeFileBytes(path, key)) return false;
  return ::chmod(path.c_str(), 0644) == 0;
}

bool CSshServer::makeHostKey(std::string& reason) {
  return makeSshKey("ed25519", m_folder.sub("host_key"), reason);
}

bool CSshServer::writeConfiguration(std::string& reason) {
  // A method listed in AuthenticationMethods also has to be enabled by its own option. Passwords
  // and public keys are on in every configuration; this one follows the list, so "password
  // publickey" leaves it off.
  const bool keyboard = m_methods.find("keyboard-interactive") != std::string::npos;
  // The key files lie in the test's own folder, so StrictModes is off to keep sshd from refusing
  // them over the ownership or mode of that path. The two limits of 100 leave room for tests that
  // open many connections or sessions at once.
  const std::string configuration = "ListenAddress 127.0.0.1\n"
                                    "Port " + std::to_string(m_port) + "\n"
                                    "HostKey " + m_folder.sub("host_key") + "\n"
                                    "PidFile " + m_folder.sub("sshd.pid") + "\n"
                                    "UsePAM yes\n"
                                    "StrictModes no\n"
                                    "PasswordAuthentication yes\n"
                                    "PubkeyAuthentication yes\n"
                                    // Debian's libssh2 1.10 signs RSA user keys only with SHA-1.
                                    "PubkeyAcceptedAlgorithms +ssh-rsa\n"
                                    "KbdInteractiveAuthentication " + (keyboard ? "yes" : "no") + "\n"
                                    "AuthenticationMethods " + m_methods + "\n"
                                    "AuthorizedKeysFile " + m_folder.path() + "/%u\n"
                                    "Subsystem sftp internal-sftp -e -l VERBOSE\n"
                                    "LogLevel VERBOSE\n"
                                    "MaxStartups 100\n"
                                    "MaxSessions 100\n";
  if (!writeFileBytes(m_folder.sub("sshd_config"), configuration)) {
    reason = "cannot write the sshd configuration";
    return false;
  }
  return true;
}

bool CSshServer::start(std::string& reason) {
  const std::string sshd = program();
  if (sshd.empty()) {
    reason = "sshd is not installed (scripts/install-deps installs openssh-server)";
    return false;
  }
  if (::geteuid() != 0) {
    reason = "sshd with PAM logins needs root";
    return false;
  }
  // sshd's privilege separation folder; the package makes it only when its service starts.
  if (::mkdir("/run/sshd", 0755) != 0 && errno != EEXIST) {
    reason = "cannot make /run/sshd";
    return false;
  }
  // An existing host key is kept, so a client that remembers it still recognises the server after
  // a plain restart.
  if (::access(m_folder.sub("host_key").c_str(), R_OK) != 0 && !makeHostKey(reason)) return false;
  // The first attempt uses the port already chosen, which is how a restart keeps its address.
  // Later attempts pick another port, and the configuration is written anew each time because it
  // holds the port number.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) m_port = unusedLoopbackPort();
    if (!writeConfiguration(reason)) return false;
    const std::string configuration = m_folder.sub("sshd_config");
    const std::string logFile = m_folder.sub("sshd.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Appending keeps the log of earlier runs and failed attempts, which log() and the counts rely
    // on.
    posix_spawn_file_actions_addopen(&actions, 2, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Not the test's output: a server left behind must not hold a reader of it open.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // With -D sshd does not detach, so the spawned process is the listener itself and m_pid can be
    // signalled, reaped and used as the root of the session processes. With -e its log goes to
    // standard error, and so into the file.
    const char* argv[] = {sshd.c_str(), "-D", "-e", "-f", configuration.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, sshd.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      reason = "cannot start sshd";
      return false;
    }
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // The exit is looked at before the port, since a port that another process took would show
      // as listening too.
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The process is already reaped, so its id may be given to another one; clearing it makes
        // the stop() below do nothing.
        m_pid = -1;
        break;  // most likely the port was taken in the meantime: another one
      }
      // The kernel's socket table, so that waiting opens no connection sshd would log.
      if (tcpPortListens(m_port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ends an sshd that still runs but did not listen within ten seconds, before the next attempt
    // replaces m_pid.
    stop();
  }
  reason = "sshd did not start: " + log();
  return false;
}

// Signals the listener alone, not the processes that serve open connections. After it returns,
// sessionProcesses() finds none, because m_pid is gone.
void CSshServer::stop() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(m_pid, &status, WNOHANG) == 0) {
    // A listener stopped by a CHold does not act on SIGTERM until it is continued, so ending it
    // while held takes the full five seconds and SIGKILL.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m_pid = -1;
}

bool CSshServer::restart(bool newHostKey, std::string& reason) {
  stop();
  // When the new key cannot be made the server stays stopped.
  if (newHostKey && !makeHostKey(reason)) return false;
  return start(reason);
}

std::string CSshServer::log() const { return readText(m_folder.sub("sshd.log")); }

int CSshServer::countInLog(const std::string& text) const {
  const std::string all = log();
  int count = 0;
  // Occurrences do not overlap: the search resumes after each match, so "aa" is found twice in
  // "aaaa".
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
  return count;
}

// `times` is a total over the whole log, not a number of new lines. To wait for one more event,
// take countInLog first: if it gave 2, wait for 3. The log is checked at least once, even with a
// timeout of 0.
bool CSshServer::waitForLog(const std::string& text, int times, int timeoutSeconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (countInLog(text) < times) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

CSshServer::CHold::CHold(const CSshServer& server, bool sessionsOnly) {
  // The listener first: no connection forks off while the sessions are being stopped.
  if (!sessionsOnly && server.pid() > 0 && ::kill(server.pid(), SIGSTOP) == 0) m_held.push_back(server.pid());
  // Only processes that were really signalled are remembered, so one that ended meanwhile is not
  // continued later. With sessionsOnly the listener goes on accepting, and connections made after
  // this list was taken are not held.
  for (const pid_t pid : server.sessionProcesses())
    if (::kill(pid, SIGSTOP) == 0) m_held.push_back(pid);
}

CSshServer::CHold::~CHold() {
  for (const pid_t pid : m_held) ::kill(pid, SIGCONT);
}

std::vector<pid_t> CSshServer::sessionProcesses() const {
  std::vector<pid_t> found;
  if (m_pid <= 0) return found;
  // All parent links are gathered first, then followed; a process that ended while being read has
  // parent -1 and leads nowhere.
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      // Only names that are numbers to their last character are processes; entries such as "self"
      // are passed over.
      if (pid > 0 && end && *end == '\0') parents[static_cast<pid_t>(pid)] = parentOf(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
  }
  for (const auto& [pid, parent] : parents) {
    // Follows the parents upward, as a session may be several levels below the listener: with
    // listener 100, child 120 and grandchild 130, the walk from 130 goes through 120 to 100 and
    // 130 is kept. It gives up at process 1 or at a parent that was not listed.
    for (pid_t up = parent; up > 1;) {
      if (up == m_pid) {
        found.push_back(pid);
        break;
      }
      const auto next = parents.find(up);
      if (next == parents.end()) break;
      up = next->second;
    }
  }
  return found;
}

}  // namespace testsupport
