#include "tests/support/ChildProcess.h"

#include <fcntl.h>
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
  return runInChildAsAccount(uid, gid, body, output, nullptr);
}

bool runInChildAsAccount(uid_t uid, gid_t gid, const std::function<std::string()>& body, std::string& output,
                         const std::function<bool(pid_t child)>& ready) {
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
  bool prepared = true;
  if (ready) {
    close(became[1]);
    close(go[0]);
    char mark = 0;
    prepared = read(became[0], &mark, 1) == 1 && ready(child);
    close(became[0]);
    if (prepared) prepared = write(go[1], &mark, 1) == 1;
    close(go[1]);
  }
  char buffer[4096];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(channel[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return prepared && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
