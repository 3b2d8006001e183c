#include "tests/support/program/stopwait.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace runservers {

namespace {

// The write end of the pipe the signal handler writes to; the read end is waited on.
int g_stopPipe[2] = {-1, -1};

void onStopSignal(int) {
  const int saved = errno;
  const char byte = 's';
  (void)!::write(g_stopPipe[1], &byte, 1);
  errno = saved;
}

// The processes whose parent is this one, with their names.
std::vector<std::pair<pid_t, std::string>> ownChildren() {
  std::vector<std::pair<pid_t, std::string>> found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  const pid_t self = ::getpid();
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) continue;
    text[got] = 0;
    // "pid (name) state ppid ...": the name may hold blanks and parentheses, so the last ")" ends it.
    char* open = std::strchr(text, '(');
    char* close = std::strrchr(text, ')');
    if (!open || !close || close < open) continue;
    char state = 0;
    long parent = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2 || parent != self || state == 'Z') continue;
    found.emplace_back(static_cast<pid_t>(pid), std::string(open + 1, close));
  }
  ::closedir(proc);
  return found;
}

void reapEnded() {
  int status;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

}  // namespace

void catchStopSignals() {
  if (g_stopPipe[0] >= 0) return;
  if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int each : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(each, &action, nullptr);
  // A mask inherited from whoever started this program would hold them back.
  sigset_t stops;
  sigemptyset(&stops);
  for (int each : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, each);
  ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

void waitForStopOrEnd(const std::function<void(const std::string& line)>& onLine) {
  catchStopSignals();
  pollfd watched[2] = {{g_stopPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  std::string pending;
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[0].revents) break;
    if (watched[1].revents) {
      char bytes[256];
      const ssize_t got = ::read(STDIN_FILENO, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (!onLine) continue;
      pending.append(bytes, static_cast<size_t>(got));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        onLine(pending.substr(0, end));
    }
  }
}

void adoptOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

std::string endDescendants(int graceSeconds) {
  reapEnded();
  std::vector<std::pair<pid_t, std::string>> left = ownChildren();
  if (left.empty()) return "";
  std::string named;
  for (const auto& [pid, name] : left) named += (named.empty() ? "" : ", ") + name + " (" + std::to_string(pid) + ")";
  // A stopped child may hand its own children to this process as it ends: asked again until none is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(graceSeconds);
  for (int signal = SIGTERM;;) {
    for (const auto& [pid, name] : left) ::kill(pid, signal);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reapEnded();
    left = ownChildren();
    if (left.empty()) break;
    if (signal == SIGKILL && std::chrono::steady_clock::now() > deadline + std::chrono::seconds(5)) break;
    if (std::chrono::steady_clock::now() > deadline) signal = SIGKILL;
  }
  return named;
}

}  // namespace runservers
