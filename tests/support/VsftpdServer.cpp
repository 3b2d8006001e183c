/*
 * Runs a private vsftpd as a child process and answers questions about its sessions from its log
 * file. start() prepares the storage, writes a configuration, spawns the program and polls the
 * port; the port is chosen there, so url() is of use only afterwards. The log queries reread the
 * file at each call and keep no position, which is why emptying it is enough to begin a new count.
 * The destructor stops the server through the same stop() that tests may call.
 */
#include "tests/support/VsftpdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/SystemAccount.h"

extern char** environ;

namespace testsupport {

std::string CVsftpdServer::program() {
  for (const char* candidate : {"/usr/sbin/vsftpd", "/usr/bin/vsftpd"})
    if (access(candidate, X_OK) == 0) return candidate;
  return std::string();
}

CVsftpdServer::CVsftpdServer(std::vector<std::string> settings) : m_settings(std::move(settings)) {}

CVsftpdServer::~CVsftpdServer() { stop(); }

const std::string& CVsftpdServer::user() const { return serverLoginAccount().name(); }
const std::string& CVsftpdServer::password() const { return serverLoginAccount().password(); }

void CVsftpdServer::stop() {
  // The guard matters for the negated pid below: with m_pid at -1, kill would be given 1, the
  // process id of init.
  if (m_pid <= 0) return;
  // vsftpd and the processes it forked for the sessions form a group of their own.
  kill(-m_pid, SIGTERM);
  int status;
  // Only the listening process is our child, so it is the only one reaped here.
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

bool CVsftpdServer::start(std::string& reason) {
  const std::string vsftpd = program();
  if (vsftpd.empty()) {
    reason = "vsftpd is not installed (scripts/install-deps installs it)";
    return false;
  }
  CSystemAccount& account = serverLoginAccount();
  if (!account.ok()) {
    reason = "no server login account: " + account.why();
    return false;
  }
  // A folder set by useStorage or left by an earlier start is kept, so a server that is started
  // again serves the same files.
  if (m_storage.empty()) m_storage = newServerLoginFolder("vsftpd");
  if (m_storage.empty()) {
    reason = "cannot make the storage folder of the login account";
    return false;
  }
  const passwd* entry = getpwnam(account.name().c_str());
  // Only the folder itself changes owner; files already in it keep theirs.
  if (!entry || chown(m_storage.c_str(), entry->pw_uid, entry->pw_gid) != 0) {
    reason = "cannot give the storage folder to the login account";
    return false;
  }
  // vsftpd insists on an empty folder that only root may write.
  const std::string empty = m_folder.sub("empty");
  mkdir(empty.c_str(), 0555);
  // A port found free can be taken before vsftpd binds it, so each attempt picks a new one and
  // writes the configuration again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    m_port = unusedLoopbackPort();
    std::ostringstream conf;
    conf << "listen=YES\nbackground=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\n"
         << "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
         << "seccomp_sandbox=NO\nuse_localtime=NO\nmax_per_ip=0\nmax_clients=0\n"
         << "pam_service_name=vsftpd\nsecure_chroot_dir=" << empty << "\nlocal_root=" << m_storage << "\n"
         << "connect_from_port_20=NO\nport_enable=NO\npasv_enable=YES\n"
         << "log_ftp_protocol=YES\nxferlog_enable=YES\nxferlog_std_format=NO\ndual_log_enable=NO\n"
         << "vsftpd_log_file=" << m_folder.sub("vsftpd.log") << "\n";
    for (const std::string& line : m_settings) conf << line << "\n";
    if (!writeFileBytes(m_folder.sub("vsftpd.conf"), conf.str())) {
      reason = "cannot write the vsftpd configuration";
      return false;
    }
    const std::string confPath = m_folder.sub("vsftpd.conf");
    const char* argv[] = {vsftpd.c_str(), confPath.c_str(), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid; this is what lets stop() signal
    // the listener and its sessions together.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid;
    const int spawned =
        posix_spawn(&pid, vsftpd.c_str(), nullptr, &attributes, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
      reason = "cannot start vsftpd";
      return false;
    }
    m_pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status;
      // Reaps the child if it has already ended. Setting m_pid to -1 then turns the stop() after
      // the loop into a no-op, while a server that still runs at the deadline is ended there
      // before the next attempt.
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        break;  // most likely the port was taken meanwhile: try another
      }
      if (loopbackPortAccepts(m_port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
  }
  std::string log;
  readFileBytes(m_folder.sub("vsftpd.log"), log);
  reason = "vsftpd did not start: " + log;
  return false;
}

std::string CVsftpdServer::url(const std::string& relative) const {
  std::string result = "ftp://127.0.0.1:" + std::to_string(m_port) + m_storage;
  if (!relative.empty()) result += "/" + relative;
  return result;
}

std::vector<std::string> CVsftpdServer::logged(const std::string& marker) const {
  // Lines like: ... [pid 7] [user] FTP command: Client "127.0.0.1", "CWD /a"
  std::vector<std::string> found;
  std::ifstream log(m_folder.sub("vsftpd.log"));
  std::string line;
  while (std::getline(log, line)) {
    const size_t at = line.find(marker);
    if (at == std::string::npos) continue;
    const size_t open = line.find(", \"", at);
    // The size check refuses a line that ends right after the opening quote, which would otherwise
    // pass as its own closing quote.
    if (open == std::string::npos || line.size() < open + 4 || line.back() != '"') continue;
    // Skips the comma, space and quote, and drops the last quote: for , "CWD /a" the tail from
    // open is 10 characters long, so 10 - 4 = 6 are taken, "CWD /a".
    found.push_back(line.substr(open + 3, line.size() - open - 4));
  }
  return found;
}

std::vector<std::string> CVsftpdServer::commands() const { return logged("FTP command: "); }

std::vector<std::string> CVsftpdServer::replies() const { return logged("FTP response: "); }

// Compares plain text, not whole words, so "CWD" counts "CWD /a" as well, and an empty prefix
// counts every command.
int CVsftpdServer::count(const std::string& prefix) const {
  int n = 0;
  for (const std::string& command : commands())
    if (command.compare(0, prefix.size(), prefix) == 0) ++n;
  return n;
}

int CVsftpdServer::logins() const {
  int n = 0;
  std::ifstream log(m_folder.sub("vsftpd.log"));
  std::string line;
  while (std::getline(log, line))
    if (line.find("OK LOGIN") != std::string::npos) ++n;
  return n;
}

void CVsftpdServer::clearLog() { writeFileBytes(m_folder.sub("vsftpd.log"), ""); }

}  // namespace testsupport
