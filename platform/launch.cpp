/*
 * Forks twice, so the program runs as a grandchild and the caller waits only for the short-lived
 * first child. That child's exit status carries one fact back: whether the second fork worked.
 */
#include "platform/launch.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/childprocess.h"

namespace platform {

bool launchDetached(const std::vector<std::string>& argv, std::string& reason) {
  if (argv.empty()) {
    reason = "no program to start";
    return false;
  }
  // After a fork, the child of a threaded process must not allocate memory, so the array is built
  // here; its pointers borrow argv's strings.
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  const pid_t first = fork();
  if (first < 0) {
    reason = std::string("cannot start ") + argv[0] + ": " + std::strerror(errno);
    return false;
  }
  if (first == 0) {
    // The first child only makes the session and the instance, and ends at once: the instance is
    // then the system's to reap.
    setsid();
    const pid_t second = fork();
    if (second != 0) _exit(second < 0 ? 1 : 0);
    const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) {
      dup2(nothing, 0);
      dup2(nothing, 1);
      dup2(nothing, 2);
    }
    syscall(SYS_close_range, 3u, ~0u, 0u);
    resetSignalsForExec();
    execv(arguments[0], arguments.data());
    // Reached only when execv fails; the parent waits for the first child alone, so this status
    // does not reach it.
    _exit(127);
  }
  int status = 0;
  while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    reason = std::string("cannot start ") + argv[0] + ", no process could be made";
    return false;
  }
  return true;
}

}  // namespace platform
