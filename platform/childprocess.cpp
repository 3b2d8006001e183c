#include "platform/childprocess.h"

#include <errno.h>
#include <stdio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <atomic>

#include "platform/timesource.h"

namespace platform {

namespace {

std::atomic<WaitFunction> g_wait{nullptr};
std::atomic<ReadFunction> g_read{nullptr};

// Pieces in which the pipe is read.
constexpr size_t kReadPiece = 1020;
// Without a process descriptor, how often a wait looks whether the tool has ended.
constexpr int kPeekMilliseconds = 10;

pid_t pollChild(pid_t pid, int* status) {
  WaitFunction replacement = g_wait.load();
  for (;;) {
    pid_t r = replacement ? replacement(pid, status, WNOHANG | WUNTRACED | WCONTINUED)
                          : waitpid(pid, status, WNOHANG | WUNTRACED | WCONTINUED);
    if (r != -1 || errno != EINTR) return r;
  }
}

ssize_t readPipe(int fd, void* buffer, size_t size) {
  ReadFunction replacement = g_read.load();
  for (;;) {
    ssize_t r = replacement ? replacement(fd, buffer, size) : read(fd, buffer, size);
    if (r != -1 || errno != EINTR) return r;
  }
}

// True when the process has ended, without reaping it.
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// Async-signal-safe output of the child: a text and, when `number` is given, the number and "\r\n".
void childWrite(int fd, const char* text) {
  size_t n = 0;
  while (text[n]) ++n;
  while (n > 0) {
    ssize_t w = write(fd, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}

void childWriteNumberLine(int fd, const char* text, int number) {
  char digits[16];
  int i = sizeof digits;
  digits[--i] = 0;
  digits[--i] = '\n';
  digits[--i] = '\r';
  unsigned value = number < 0 ? static_cast<unsigned>(-number) : static_cast<unsigned>(number);
  do {
    digits[--i] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value && i > 1);
  if (number < 0) digits[--i] = '-';
  childWrite(fd, text);
  childWrite(fd, digits + i);
}

}  // namespace

void resetSignalsForExec() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    sigaction(signal, &action, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  sigprocmask(SIG_SETMASK, &empty, nullptr);
}

namespace {

[[noreturn]] void runChild(int readEnd, int writeEnd, const char* path, char* const* argv, char* const* envp) {
  if (close(readEnd) != 0) {
    childWrite(1, "can not close reading end pipe\r\n");
    _exit(1);
  }
  if (dup2(writeEnd, 1) < 0) {
    childWrite(1, "can not send stdout to pipe\r\n");
    _exit(1);
  }
  if (dup2(writeEnd, 2) < 0) {
    childWrite(1, "can not send stderr to pipe\r\n");
    _exit(1);
  }
  // dup2 onto itself keeps close-on-exec; the tool must keep both.
  fcntl(1, F_SETFD, 0);
  fcntl(2, F_SETFD, 0);
  // Nothing else of ours reaches the tool (every descriptor is close-on-exec as well).
  syscall(SYS_close_range, 3u, ~0u, 0u);
  // A blocked or ignored signal survives exec: the tool starts with the mask and dispositions of a
  // fresh process, not with the program's blocked SIGPIPE.
  resetSignalsForExec();
  if (envp)
    execve(path, argv, envp);
  else
    execv(path, argv);
  childWriteNumberLine(1, "can not send run bless, error ", errno);
  _exit(1);
}

// Appends to `output` up to the limit and drops the rest.
void keep(std::string& output, const char* bytes, size_t n, size_t limit) {
  if (output.size() < limit) output.append(bytes, std::min(n, limit - output.size()));
}

// Reads the pipe for up to `milliseconds` (0: only what is there now); with `untilEnded`, returns as
// soon as the process has ended, else as soon as the output has ended. Answers 0, or the errno of a
// failed read. The end of the output sets `outputEnded` (the descriptor stays open).
int readFor(CTimeSource& time, SChildTool& tool, int milliseconds, bool untilEnded, bool& outputEnded,
            std::string& output, size_t limit) {
  int64_t until = time.monotonicMilliseconds() + milliseconds;
  char buffer[kReadPiece];
  for (;;) {
    if (!untilEnded && (outputEnded || tool.outputFd < 0)) return 0;
    if (untilEnded && tool.endFd < 0 && tool.pid > 0 && hasEnded(tool.pid)) return 0;
    int64_t left = until - time.monotonicMilliseconds();
    if (left < 0) left = 0;
    struct pollfd fds[2];
    int n = 0;
    int outputIndex = -1, endIndex = -1;
    if (!outputEnded && tool.outputFd >= 0) {
      outputIndex = n;
      fds[n++] = {tool.outputFd, POLLIN, 0};
    }
    if (untilEnded && tool.endFd >= 0) {
      endIndex = n;
      fds[n++] = {tool.endFd, POLLIN, 0};
    }
    int timeout = static_cast<int>(left);
    if (untilEnded && tool.endFd < 0 && timeout > kPeekMilliseconds) timeout = kPeekMilliseconds;
    int r = time.pollDescriptors(n ? fds : nullptr, static_cast<nfds_t>(n), timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) {
      if (left == 0) return 0;
      continue;
    }
    if (outputIndex >= 0 && fds[outputIndex].revents) {
      ssize_t got = readPipe(tool.outputFd, buffer, sizeof buffer);
      if (got < 0) return errno;
      if (got == 0)
        outputEnded = true;
      else
        keep(output, buffer, static_cast<size_t>(got), limit);
      continue;
    }
    if (endIndex >= 0 && fds[endIndex].revents) return 0;
  }
}

void closeEndFd(SChildTool& tool) {
  if (tool.endFd >= 0) close(tool.endFd);
  tool.endFd = -1;
}

int startToolWith(const std::vector<std::string>& argv, const std::vector<std::string>* environment, SChildTool& tool,
                  EToolStartStep& failedStep) {
  failedStep = EToolStartStep::none;
  tool = SChildTool();
  if (argv.empty()) {
    failedStep = EToolStartStep::fork;
    return EINVAL;
  }
  // Everything the child needs is built before the fork: it may not allocate.
  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& a : argv) arguments.push_back(const_cast<char*>(a.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> variables;
  if (environment) {
    variables.reserve(environment->size() + 1);
    for (const std::string& v : *environment) variables.push_back(const_cast<char*>(v.c_str()));
    variables.push_back(nullptr);
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    failedStep = EToolStartStep::pipe;
    return errno;
  }
  // What the program's own output streams still buffer is written now: a child whose exit runs the
  // stream clean-up (as `_exit` does under a thread-checking build) would otherwise write it a second
  // time, into the tool's pipe.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(fds[0]);
    close(fds[1]);
    failedStep = EToolStartStep::fork;
    return error;
  }
  if (pid == 0) runChild(fds[0], fds[1], arguments[0], arguments.data(), environment ? variables.data() : nullptr);

  tool.pid = pid;
  tool.outputFd = fds[0];
  tool.endFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (tool.endFd < 0) tool.endFd = -1;
  if (close(fds[1]) != 0) {
    failedStep = EToolStartStep::closeWriteEnd;
    return errno;
  }
  return 0;
}

}  // namespace

int startTool(const std::vector<std::string>& argv, SChildTool& tool, EToolStartStep& failedStep) {
  return startToolWith(argv, nullptr, tool, failedStep);
}

int startTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment, SChildTool& tool,
              EToolStartStep& failedStep) {
  return startToolWith(argv, &environment, tool, failedStep);
}

std::vector<std::string> environmentWith(const std::string& name, const std::string& value) {
  std::vector<std::string> out;
  const std::string prefix = name + "=";
  for (char** entry = environ; entry && *entry; ++entry)
    if (std::string(*entry).compare(0, prefix.size(), prefix) != 0) out.emplace_back(*entry);
  out.push_back(prefix + value);
  return out;
}

bool checkTool(SChildTool& tool, std::string& output, int& waitStatus, size_t outputLimit) {
  waitStatus = -1;
  if (tool.pid <= 0) return true;
  CTimeSource& time = systemTime();
  bool outputEnded = tool.outputFd < 0;
  readFor(time, tool, 0, false, outputEnded, output, outputLimit);
  int status = 0;
  pid_t answered;
  do {
    answered = waitpid(tool.pid, &status, WNOHANG);
  } while (answered == -1 && errno == EINTR);
  if (answered == 0) return false;
  if (answered == tool.pid) {
    waitStatus = status;
    readFor(time, tool, 1000, false, outputEnded, output, outputLimit);
  }
  tool.pid = -1;
  closeEndFd(tool);
  return true;
}

void killTool(SChildTool& tool) {
  if (tool.pid > 0) kill(tool.pid, SIGKILL);
  reapTool(tool);
}


void waitForTool(SChildTool& tool, const SToolWaitRules& rules, SToolWait& result) {
  result = SToolWait();
  if (tool.pid <= 0) {  // never wait for "any child"
    result.end = EToolEnd::waitFailed;
    result.error = ECHILD;
    return;
  }
  CTimeSource& time = timeOr(rules.time);
  bool outputEnded = tool.outputFd < 0;
  int64_t deadline = time.monotonicMilliseconds() + 1000LL * (rules.polls + 1);
  int polls = 0;
  for (;;) {
    int status = 0;
    pid_t answered = pollChild(tool.pid, &status);
    ++polls;
    if (answered == -1) {
      result.end = EToolEnd::waitFailed;
      result.error = errno;
      return;
    }
    if (answered == 0) {
      if (polls >= rules.polls && !rules.readAfterLastPoll) {
        result.end = EToolEnd::running;
        return;
      }
      int error = readFor(time, tool, 1000, polls < rules.polls, outputEnded, result.output, rules.outputLimit);
      if (error != 0) {
        result.end = EToolEnd::readFailed;
        result.error = error;
        return;
      }
      if (polls >= rules.polls) {
        result.end = EToolEnd::running;
        return;
      }
      continue;
    }
    result.waitStatus = status;
    if (answered != tool.pid || WIFCONTINUED(status)) {
      result.end = answered != tool.pid ? EToolEnd::otherProcess : EToolEnd::continued;
      time.sleepMilliseconds(1000);
      bool again = answered != tool.pid ? rules.pollAgainOnOtherProcess : rules.pollAgainOnContinued;
      if (again && polls < rules.polls) continue;
      if (again) result.end = EToolEnd::running;
      return;
    }
    if (WIFSTOPPED(status)) {
      // A stopped tool never ends its output: take only what is there now.
      int error = readFor(time, tool, 0, false, outputEnded, result.output, rules.outputLimit);
      result.end = error ? EToolEnd::readFailed : EToolEnd::stopped;
      result.error = error;
      return;
    }
    // Ended and reaped.
    tool.pid = -1;
    closeEndFd(tool);
    result.end = WIFSIGNALED(status) ? EToolEnd::signalled : EToolEnd::exited;
    int64_t left = deadline - time.monotonicMilliseconds();
    int error = readFor(time, tool, left > 0 ? static_cast<int>(left) : 0, false, outputEnded, result.output,
                        rules.outputLimit);
    if (error != 0) {
      result.end = EToolEnd::readFailed;
      result.error = error;
    }
    return;
  }
}

int closeToolOutput(SChildTool& tool) {
  if (tool.outputFd < 0) return 0;
  int error = close(tool.outputFd) == 0 ? 0 : errno;
  tool.outputFd = -1;
  // Linux releases the descriptor even when close reports EINTR.
  return error == EINTR ? 0 : error;
}

void reapTool(SChildTool& tool) {
  char buffer[4096];
  // Read until the output ends or the tool ends (another process may hold the pipe after it).
  while (tool.pid > 0 && tool.outputFd >= 0) {
    struct pollfd fds[2] = {{tool.outputFd, POLLIN, 0}, {tool.endFd, POLLIN, 0}};
    nfds_t n = tool.endFd >= 0 ? 2 : 1;
    int r = poll(fds, n, tool.endFd >= 0 ? -1 : 200);
    if (r < 0 && errno != EINTR) break;
    if (r > 0 && fds[0].revents) {
      ssize_t got = read(tool.outputFd, buffer, sizeof buffer);
      if (got > 0 || (got < 0 && errno == EINTR)) continue;
      break;
    }
    if (n == 2 ? (r > 0 && fds[1].revents) : hasEnded(tool.pid)) break;
  }
  closeToolOutput(tool);
  if (tool.pid > 0) {
    int status;
    while (waitpid(tool.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  tool.pid = -1;
  closeEndFd(tool);
}

WaitFunction setToolWaitFunction(WaitFunction function) { return g_wait.exchange(function); }
ReadFunction setToolReadFunction(ReadFunction function) { return g_read.exchange(function); }

}  // namespace platform
