// The keep-alive supervisor of the helper daemon, for machines where no service manager keeps it
// running (where systemd runs, the unit com.tessaly.wardend.service does this job instead):
//
//   supervisor [--program <path>] [--state <file>] [--restart-delay <ms>] [--backoff <ms>]
//              [--stop-timeout <ms>]
//
// It starts the program (by default "/Library/PrivilegedHelperTools/com.tessaly.wardend") with a
// fresh signal mask and default signal dispositions, standard input from /dev/null, standard output
// appended to "/var/log/wardend.log" and standard error appended to "/var/log/wardenderror.log" (all
// through the system's fixed-path rule). Whenever the program ends it runs the file that is then at
// the path again after the restart delay (500 ms), so a replaced executable takes over at its next
// start. After five ends within ten seconds of their starts it waits the back-off (10 s) instead, so
// a program that cannot start or ends at once never makes a busy loop; a path that is missing or not
// executable counts as such an end.
//
// SIGTERM or SIGINT stops the supervisor: it sends SIGTERM to the program, sends SIGKILL when the
// program has not ended after the stop time-out (20 s), removes its state file and exits with 0.
//
// The state file (by default "/var/run/com.tessaly.wardend.job") holds two lines, "supervisor <pid>"
// and "child <pid>" (0 while no program runs); it is replaced whole on every change. At start a state
// file whose supervisor still runs ends this one (exit 1); a stale one (its supervisor is gone) is
// replaced, and a program it names that still runs from the same path is stopped first.
//
// Its own messages ("supervisor: ...") go to standard error and are appended to the error log.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "platform/paths.h"

namespace {

struct SOptions {
  std::string program;
  std::string state;
  std::string outputLog;
  std::string errorLog;
  long restartDelayMs = 500;
  long backoffMs = 10000;
  long stopTimeoutMs = 20000;
};

constexpr int kQuickExits = 5;          // this many ends ...
constexpr long kQuickWindowMs = 10000;  // ... each within this time of its start, in a row, mean back-off

SOptions g_options;

int64_t monotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " supervisor: " + text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
  int fd = open(g_options.errorLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    (void)!write(fd, line.data(), line.size());
    close(fd);
  }
}

// Makes the folders above `path` that are missing.
void makeParents(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
}

bool readState(pid_t& supervisor, pid_t& child) {
  supervisor = child = 0;
  FILE* file = fopen(g_options.state.c_str(), "re");
  if (!file) return false;
  long s = 0, c = 0;
  bool ok = fscanf(file, "supervisor %ld\nchild %ld", &s, &c) == 2;
  fclose(file);
  supervisor = static_cast<pid_t>(s);
  child = static_cast<pid_t>(c);
  return ok;
}

bool writeState(pid_t child) {
  std::string temporary = g_options.state + ".tmp";
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    say("cannot write state file %s: %s", temporary.c_str(), strerror(errno));
    return false;
  }
  char text[64];
  int size = snprintf(text, sizeof text, "supervisor %ld\nchild %ld\n", static_cast<long>(getpid()),
                      static_cast<long>(child));
  bool ok = write(fd, text, static_cast<size_t>(size)) == size;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(temporary.c_str(), g_options.state.c_str()) != 0) {
    say("cannot write state file %s: %s", g_options.state.c_str(), strerror(errno));
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// The file a running process was started from ("" when it is gone), without the " (deleted)" the
// kernel adds once that file was replaced.
std::string executableOf(pid_t pid) {
  char link[64];
  snprintf(link, sizeof link, "/proc/%ld/exe", static_cast<long>(pid));
  char target[PATH_MAX];
  ssize_t size = readlink(link, target, sizeof target - 1);
  if (size <= 0) return "";
  std::string path(target, static_cast<size_t>(size));
  static const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  return path;
}

std::string canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// Waits for one of the blocked signals until the monotonic deadline (-1: no deadline). Returns the
// signal, or 0 when the deadline passed.
int waitSignal(const sigset_t& set, int64_t deadline) {
  for (;;) {
    struct timespec timeout;
    struct timespec* limit = nullptr;
    if (deadline >= 0) {
      int64_t left = deadline - monotonicMs();
      if (left <= 0) return 0;
      timeout.tv_sec = static_cast<time_t>(left / 1000);
      timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000;
      limit = &timeout;
    }
    int signal = limit ? sigtimedwait(&set, nullptr, limit) : sigwaitinfo(&set, nullptr);
    if (signal > 0) return signal;
    if (errno == EAGAIN) return 0;
    // EINTR: wait again.
  }
}

// Sends SIGTERM to a process that is not our child and waits for it to go, then SIGKILL.
void stopStranger(pid_t pid) {
  kill(pid, SIGTERM);
  int64_t deadline = monotonicMs() + g_options.stopTimeoutMs;
  while (kill(pid, 0) == 0 && monotonicMs() < deadline) {
    struct timespec step = {0, 20 * 1000000};
    nanosleep(&step, nullptr);
  }
  if (kill(pid, 0) == 0) kill(pid, SIGKILL);
}

constexpr rlim_t kDaemonDescriptors = 32768;

// In the forked child: the program with a clean signal state, the daemon's descriptor limit and the
// log files as its output.
[[noreturn]] void execProgram(int outputFd, int errorFd) {
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    ::signal(signal, SIG_DFL);
  }
  setpgid(0, 0);
  int input = open("/dev/null", O_RDONLY);
  if (input >= 0 && input != STDIN_FILENO) {
    dup2(input, STDIN_FILENO);
    close(input);
  }
  dup2(outputFd, STDOUT_FILENO);
  dup2(errorFd, STDERR_FILENO);
  for (int fd = 3; fd < 1024; ++fd) close(fd);
  // The descriptors the service unit gives the daemon (LimitNOFILE there): 256 sessions with their
  // open files, the status page and the copy transfers. Without the right to raise the hard limit,
  // as much as it allows.
  struct rlimit current = {};
  if (getrlimit(RLIMIT_NOFILE, &current) == 0) {
    struct rlimit files = {kDaemonDescriptors,
                           current.rlim_max > kDaemonDescriptors ? current.rlim_max : kDaemonDescriptors};
    if (setrlimit(RLIMIT_NOFILE, &files) != 0 && current.rlim_max < kDaemonDescriptors) {
      files = {current.rlim_max, current.rlim_max};
      setrlimit(RLIMIT_NOFILE, &files);
    }
  }
  char* const arguments[] = {const_cast<char*>(g_options.program.c_str()), nullptr};
  execv(g_options.program.c_str(), arguments);
  char text[PATH_MAX + 64];
  int size = snprintf(text, sizeof text, "supervisor: cannot execute %s: %s\n", g_options.program.c_str(),
                      strerror(errno));
  if (size > 0) (void)!write(STDERR_FILENO, text, static_cast<size_t>(size));
  _exit(127);
}

// Starts the program; 0 when it cannot be started (the reason is logged).
pid_t startProgram() {
  struct stat st;
  if (stat(g_options.program.c_str(), &st) != 0) {
    say("cannot start %s: %s", g_options.program.c_str(), strerror(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode) || access(g_options.program.c_str(), X_OK) != 0) {
    say("cannot start %s: it is not an executable file", g_options.program.c_str());
    return 0;
  }
  makeParents(g_options.outputLog);
  makeParents(g_options.errorLog);
  int outputFd = open(g_options.outputLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int errorFd = open(g_options.errorLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (outputFd < 0 || errorFd < 0) {
    say("cannot start %s: cannot open its log files: %s", g_options.program.c_str(), strerror(errno));
    if (outputFd >= 0) close(outputFd);
    if (errorFd >= 0) close(errorFd);
    return 0;
  }
  pid_t pid = fork();
  if (pid == 0) execProgram(outputFd, errorFd);
  close(outputFd);
  close(errorFd);
  if (pid < 0) {
    say("cannot start %s: %s", g_options.program.c_str(), strerror(errno));
    return 0;
  }
  return pid;
}

void describeEnd(pid_t pid, int status) {
  if (WIFEXITED(status))
    say("%s (pid %ld) ended with exit code %d", g_options.program.c_str(), static_cast<long>(pid),
        WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    say("%s (pid %ld) ended by signal %d", g_options.program.c_str(), static_cast<long>(pid), WTERMSIG(status));
}

bool parseNumber(const char* text, long& value) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || !end || *end != '\0' || end == text || v < 0) return false;
  value = v;
  return true;
}

bool parseOptions(int argc, char** argv) {
  g_options.program = platform::resolveFixedPath("/Library/PrivilegedHelperTools/com.tessaly.wardend");
  g_options.state = platform::resolveFixedPath("/var/run/com.tessaly.wardend.job");
  g_options.outputLog = platform::resolveFixedPath("/var/log/wardend.log");
  g_options.errorLog = platform::resolveFixedPath("/var/log/wardenderror.log");
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) return false;
    std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--program")
      g_options.program = value;
    else if (name == "--state")
      g_options.state = value;
    else if (name == "--restart-delay" && parseNumber(value, g_options.restartDelayMs)) {
    } else if (name == "--backoff" && parseNumber(value, g_options.backoffMs)) {
    } else if (name == "--stop-timeout" && parseNumber(value, g_options.stopTimeoutMs)) {
    } else
      return false;
  }
  return !g_options.program.empty() && !g_options.state.empty();
}

}  // namespace

int main(int argc, char** argv) {
  if (!parseOptions(argc, argv)) {
    fprintf(stderr,
            "usage: supervisor [--program <path>] [--state <file>] [--restart-delay <ms>] [--backoff <ms>] "
            "[--stop-timeout <ms>]\n");
    return 2;
  }
  // The signals that drive the loop are taken with sigtimedwait only; a closed output is no reason to die.
  sigset_t handled;
  sigemptyset(&handled);
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, signal);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);

  makeParents(g_options.state);
  makeParents(g_options.errorLog);
  pid_t oldSupervisor = 0, oldChild = 0;
  if (readState(oldSupervisor, oldChild) || access(g_options.state.c_str(), F_OK) == 0) {
    if (oldSupervisor > 0 && oldSupervisor != getpid() && executableOf(oldSupervisor) == executableOf(getpid())) {
      say("another supervisor (pid %ld) runs with the state file %s", static_cast<long>(oldSupervisor),
          g_options.state.c_str());
      return 1;
    }
    say("replacing the stale state file %s (supervisor %ld is gone)", g_options.state.c_str(),
        static_cast<long>(oldSupervisor));
    if (oldChild > 0 && !executableOf(oldChild).empty() &&
        executableOf(oldChild) == canonical(g_options.program)) {
      say("stopping %s (pid %ld) left by that supervisor", g_options.program.c_str(), static_cast<long>(oldChild));
      stopStranger(oldChild);
    }
  }
  if (!writeState(0)) return 1;

  std::deque<int64_t> quickEnds;  // when the recent quick ends happened
  bool stopping = false;
  while (!stopping) {
    int64_t startedAt = monotonicMs();
    pid_t child = startProgram();
    if (child > 0) {
      writeState(child);
      int64_t killAt = -1;
      for (;;) {
        int signal = waitSignal(handled, killAt);
        if (signal == 0) {  // the stop time-out passed
          say("%s (pid %ld) did not stop within %ld ms, sending SIGKILL", g_options.program.c_str(),
              static_cast<long>(child), g_options.stopTimeoutMs);
          kill(child, SIGKILL);
          killAt = -1;
          continue;
        }
        if ((signal == SIGTERM || signal == SIGINT) && !stopping) {
          stopping = true;
          kill(child, SIGTERM);
          killAt = monotonicMs() + g_options.stopTimeoutMs;
          continue;
        }
        if (signal != SIGCHLD) continue;
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended != child) continue;
        describeEnd(child, status);
        break;
      }
      writeState(0);
      // Reap anything else that may have become ours.
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
    }
    if (stopping) break;

    int64_t now = monotonicMs();
    if (now - startedAt < kQuickWindowMs) {
      quickEnds.push_back(now);
    } else {
      quickEnds.clear();
    }
    while (!quickEnds.empty() && now - quickEnds.front() > kQuickWindowMs + g_options.backoffMs) quickEnds.pop_front();
    long delay = g_options.restartDelayMs;
    if (static_cast<int>(quickEnds.size()) >= kQuickExits) {
      say("%s ended %d times in a row soon after its start, waiting %ld ms", g_options.program.c_str(),
          static_cast<int>(quickEnds.size()), g_options.backoffMs);
      delay = g_options.backoffMs;
      quickEnds.clear();
    }
    int64_t deadline = monotonicMs() + delay;
    for (;;) {
      int signal = waitSignal(handled, deadline);
      if (signal == 0) break;
      if (signal == SIGTERM || signal == SIGINT) {
        stopping = true;
        break;
      }
      if (signal == SIGCHLD) {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
      }
    }
  }
  unlink(g_options.state.c_str());
  say("stopped");
  return 0;
}
