#include "tests/support/ChildProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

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

}  // namespace testsupport
