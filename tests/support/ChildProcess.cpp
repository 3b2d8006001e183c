#include "tests/support/ChildProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {

namespace {

using SClock = std::chrono::steady_clock;

// Milliseconds left until `until` for poll; -1 (for ever) without a bound.
int remainingMs(bool bounded, SClock::time_point until) {
  if (!bounded) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Whether fd became readable (or ended) before the bound.
bool readableInTime(int fd, bool bounded, SClock::time_point until) {
  for (;;) {
    pollfd wait{fd, POLLIN, 0};
    const int ready = poll(&wait, 1, remainingMs(bounded, until));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool runChild(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
              const std::function<bool(pid_t child)>& ready, int seconds, bool& timedOut);

// The processes of the group `group` but its leader, from /proc.
std::vector<pid_t> groupMembers(pid_t group) {
  std::vector<pid_t> members;
  DIR* folder = opendir("/proc");
  if (!folder) return members;
  while (dirent* entry = readdir(folder)) {
    const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
    if (pid <= 0 || pid == group) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const size_t name = line.rfind(')');  // the program's name may hold blanks
    if (name == std::string::npos) continue;
    std::istringstream fields(line.substr(name + 1));
    std::string state;
    long parent = 0, processGroup = 0;
    if (fields >> state >> parent >> processGroup && processGroup == group) members.push_back(pid);
  }
  closedir(folder);
  return members;
}

// Kills the child and the group it may lead, and reaps them all: while this process is the reaper of
// orphans, the members the child leaves come to it rather than to the machine's first process.
void killAndReap(pid_t child) {
  int wasReaper = 0;
  prctl(PR_GET_CHILD_SUBREAPER, &wasReaper);
  if (!wasReaper) prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::vector<pid_t> members = groupMembers(child);
  kill(-child, SIGKILL);
  kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Killed members end at once; looked at every 10 ms for up to 10 s.
  for (pid_t member : members) {
    for (int i = 0; i < 1000; ++i) {
      const pid_t done = waitpid(member, &status, WNOHANG);
      if (done == member || (done < 0 && errno != EINTR)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!wasReaper) prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace

bool runInChildWithoutNewThreads(bool (*body)()) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The limit counts the tasks of the real user; root ignores it, so leave root first.
    if (getuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(3);
    struct rlimit limit = {1, 1};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(4);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output) {
  return runInChildAsAccount(uid, gid, body, output, nullptr);
}

bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
                         const std::function<bool(pid_t child)>& ready) {
  bool timedOut = false;
  return runChild(uid, gid, body, output, ready, 0, timedOut);
}

bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
                         const std::function<bool(pid_t child)>& ready, int seconds, bool& timedOut) {
  return runChild(uid, gid, body, output, ready, seconds > 0 ? seconds : 1, timedOut);
}

namespace {

// seconds <= 0: no bound.
bool runChild(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
              const std::function<bool(pid_t child)>& ready, int seconds, bool& timedOut) {
  timedOut = false;
  output.clear();
  // Close-on-exec: a program that `ready` starts holds none of them.
  int channel[2], became[2] = {-1, -1}, go[2] = {-1, -1};
  if (pipe2(channel, O_CLOEXEC) != 0) return false;
  if (ready && (pipe2(became, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0)) {
    for (int fd : {channel[0], channel[1], became[0], became[1], go[0], go[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  pid_t child = fork();
  if (child < 0) {
    for (int fd : {channel[0], channel[1], became[0], became[1], go[0], go[1]})
      if (fd >= 0) close(fd);
    return false;
  }
  if (child == 0) {
    close(channel[0]);
    if (setpriority(PRIO_PROCESS, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
    if (ready) {
      close(became[0]);
      close(go[1]);
      char mark = 'r';
      if (write(became[1], &mark, 1) != 1) _exit(5);
      close(became[1]);
      if (read(go[0], &mark, 1) != 1) _exit(6);  // the parent's `ready` failed
      close(go[0]);
    }
    std::string text = body();
    size_t done = 0;
    while (done < text.size()) {
      ssize_t put = write(channel[1], text.data() + done, text.size() - done);
      if (put <= 0) _exit(4);
      done += static_cast<size_t>(put);
    }
    _exit(0);
  }
  close(channel[1]);
  const bool bounded = seconds > 0;
  const SClock::time_point until = SClock::now() + std::chrono::seconds(bounded ? seconds : 0);
  bool prepared = true;
  if (ready) {
    close(became[1]);
    close(go[0]);
    char mark = 0;
    prepared = readableInTime(became[0], bounded, until) && read(became[0], &mark, 1) == 1 && ready(child);
    close(became[0]);
    if (prepared) prepared = write(go[1], &mark, 1) == 1;
    close(go[1]);
  }
  char buffer[4096];
  for (;;) {
    if (!readableInTime(channel[0], bounded, until)) {
      timedOut = true;
      break;
    }
    const ssize_t got = read(channel[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  // The child has closed its end: it is ending. Looked at every 10 ms up to the bound.
  while (!timedOut) {
    const pid_t done = waitpid(child, &status, bounded ? WNOHANG : 0);
    if (done == child) return prepared && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    if (done == 0 && remainingMs(bounded, until) == 0) timedOut = true;
    if (done == 0 && !timedOut) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Past the bound: the child, and the session or group it may lead with what it started there.
  killAndReap(child);
  return false;
}

}  // namespace

}  // namespace testsupport
