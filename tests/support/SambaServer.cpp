#include "tests/support/SambaServer.h"

#include <pwd.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackServer.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TimeLimits.h"

extern char** environ;

namespace testsupport {

namespace {
const char kSmbd[] = "/usr/sbin/smbd";
const char kLockFile[] = "/tmp/tessaly-smbd-445.lock";

// Detaches the share mounts that clients of an earlier server left in a folder of mounts of ours (a
// client killed in a crash test never unmounts): they log in as an account that server had, so a client
// of this server that found one would use it and be refused. Only mounts of 127.0.0.1 in a
// "tessaly-mounts" folder are touched; called while holding the port's lock, so no other server's
// clients are using them.
void detachLeftClientMounts() {
  std::ifstream table("/proc/mounts");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string source, target, type;
    fields >> source >> target >> type;
    const bool fuse = type == "fuse.smbnetfs" && source.rfind("smb://127.0.0.1/", 0) == 0;
    const bool kernel = (type == "cifs" || type == "smb3") && source.rfind("//127.0.0.1/", 0) == 0;
    if ((!fuse && !kernel) || target.find("/tessaly-mounts") == std::string::npos) continue;
    if (umount2(target.c_str(), MNT_DETACH) == 0) rmdir(target.c_str());
  }
}
}  // namespace

SambaServer::SambaServer() = default;

SambaServer::~SambaServer() { stop(); }

namespace {
bool addSambaPassword(const std::string& confPath, const std::string& user, const std::string& password) {
  if (confPath.find('\'') != std::string::npos || user.find('\'') != std::string::npos) return false;
  FILE* tool = popen(("smbpasswd -c '" + confPath + "' -s -a '" + user + "' >/dev/null").c_str(), "w");
  if (!tool) return false;
  const std::string lines = password + "\n" + password + "\n";
  const bool written = fwrite(lines.data(), 1, lines.size(), tool) == lines.size();
  return pclose(tool) == 0 && written;
}
}  // namespace

bool SambaServer::start(std::string& reason) {
  if (m_pid > 0) return true;
  if (geteuid() != 0) {
    reason = "smbd on port 445 needs root";
    return false;
  }
  if (access(kSmbd, X_OK) != 0) {
    reason = "smbd is not installed (package samba)";
    return false;
  }
  if (!m_account) m_account = std::make_unique<CSystemAccount>(false);
  if (!m_account->ok()) {
    reason = "no test account: " + m_account->why();
    return false;
  }
  const std::string dir = m_folder.path();
  chmod(dir.c_str(), 0755);  // the account reaches its share through it
  for (const char* sub : {"private", "lock", "state", "cache", "pid", "log", "share"}) mkdir(m_folder.sub(sub).c_str(), 0755);
  // The share is its account's alone: smbd writes into it as that account, and no other reads it.
  const passwd* owner = getpwnam(m_account->name().c_str());
  if (!owner || chown(shareFolder().c_str(), owner->pw_uid, owner->pw_gid) != 0 ||
      chmod(shareFolder().c_str(), 0700) != 0) {
    reason = "cannot give the share folder to " + m_account->name();
    return false;
  }
  std::ostringstream conf;
  conf << "[global]\n"
       << "  server role = standalone server\n  interfaces = lo\n  bind interfaces only = yes\n"
       << "  disable netbios = yes\n  smb ports = 445\n  passdb backend = tdbsam\n  map to guest = never\n"
       << "  load printers = no\n  printing = bsd\n  printcap name = /dev/null\n  disable spoolss = yes\n";
  for (const char* sub : {"private", "lock", "state", "cache", "pid"})
    conf << "  " << sub << " directory = " << m_folder.sub(sub) << "\n";
  conf << "  private dir = " << m_folder.sub("private") << "\n"
       << "  log file = " << m_folder.sub("log/log.%m") << "\n"
       << "[share]\n  path = " << shareFolder() << "\n  read only = no\n";
  const std::string confPath = m_folder.sub("smb.conf");
  if (!writeFileBytes(confPath, conf.str())) {
    reason = "cannot write the smbd configuration";
    return false;
  }
  // The password goes through smbpasswd's standard input, never an argument others can read.
  if (!addSambaPassword(confPath, user(), password())) {
    reason = "smbpasswd could not add the test account";
    return false;
  }

  // Port 445 is the machine's: take turns with other tests' servers. A turn can be long: the share's
  // conformance cases keep one server for all of them, and the campaigns one for their whole run.
  m_lockFd = open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  const auto lockDeadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int64_t>(realTimeLimit(300) * 1000));
  while (m_lockFd >= 0 && flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() > lockDeadline) {
      reason = "another test's smbd holds port 445";
      close(m_lockFd);
      m_lockFd = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  detachLeftClientMounts();
  if (loopbackPortAccepts(445)) {
    reason = "port 445 is taken by a server this test did not start";
    stop();
    return false;
  }
  const std::string out = m_folder.sub("log/smbd.out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input from /dev/null: smbd in the foreground reads its standard input (and ends at its end),
  // which would take the lines meant for whoever started this fixture.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const char* argv[] = {kSmbd, "--foreground", "--no-process-group", "--debug-stdout", "-s", confPath.c_str(), nullptr};
  // A group of its own: smbd, told not to make one, signals its whole process group as it ends, which
  // would otherwise be the test's, and the test runner's with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid;
  const int spawned = posix_spawn(&pid, kSmbd, &actions, &attributes, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    reason = "cannot start smbd";
    stop();
    return false;
  }
  m_pid = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      break;
    }
    if (loopbackPortAccepts(445)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream log(out);
  reason = "smbd did not start: " + std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  stop();
  return false;
}

void SambaServer::stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    int status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
  }
  if (m_lockFd >= 0) {
    close(m_lockFd);  // releases the turn
    m_lockFd = -1;
  }
}

}  // namespace testsupport
