#include "tests/support/ChildProcess.h"

#include <grp.h>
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

bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output) {
  output.clear();
  int channel[2];
  if (pipe(channel) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(channel[0]);
    close(channel[1]);
    return false;
  }
  if (child == 0) {
    close(channel[0]);
    if (setpriority(PRIO_PROCESS, 0, 0) != 0 || setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      _exit(3);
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
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
