#include "tests/support/HeadlessChromium.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace testsupport {

std::string chromiumProgram() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(candidate, X_OK) == 0) return candidate;
  return std::string();
}

std::string chromiumDump(const std::string& program, const std::string& address, const std::string& profile) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string userData = "--user-data-dir=" + profile;
  const char* argv[] = {program.c_str(),  "--headless",         "--no-sandbox",
                        "--disable-gpu",  "--disable-quic",     "--no-first-run",
                        "--disable-background-networking",      "--disable-component-update",
                        "--disable-sync", userData.c_str(),     "--dump-dom",
                        address.c_str(),  nullptr};
  std::string home = "HOME=" + profile;
  const char* envp[] = {home.c_str(), "PATH=/usr/bin:/bin", nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), const_cast<char**>(envp));
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string dump;
  if (spawned == 0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    char buffer[4096];
    for (;;) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      pollfd p{out[0], POLLIN, 0};
      if (left <= 0 || poll(&p, 1, left) <= 0) {
        kill(pid, SIGKILL);
        dump.clear();
        break;
      }
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      dump.append(buffer, static_cast<size_t>(n));
    }
    int status;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  return dump;
}

}  // namespace testsupport
