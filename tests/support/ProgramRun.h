// One run of a built program started by a test, its output collected as it goes: started with the
// test's environment (so under its redirected home and root), ended with SIGKILL by the destructor
// when it is still running (a stopped one is continued first).
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/childprocess.h"

namespace testsupport {

class CProgramRun {
 public:
  CProgramRun(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    platform::EToolStartStep step;
    EXPECT_EQ(platform::startTool(argv, m_tool, step), 0);
    m_pid = m_tool.pid;
  }
  ~CProgramRun() {
    if (m_tool.pid > 0) {
      kill(m_tool.pid, SIGCONT);
      platform::killTool(m_tool);
    }
    platform::closeToolOutput(m_tool);
  }
  CProgramRun(const CProgramRun&) = delete;
  CProgramRun& operator=(const CProgramRun&) = delete;

  pid_t pid() const { return m_pid; }
  // Waits up to `seconds` for the end; true with the exit value (128 + the signal for a killed run)
  // when it ended. The output read so far stays in output().
  bool ended(int seconds, int& exitValue) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (m_tool.pid > 0) {  // looked at once even with no time to wait
      int status = 0;
      if (platform::checkTool(m_tool, m_output, status)) {
        m_tool.pid = -1;
        m_exitValue = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    exitValue = m_exitValue;
    return m_tool.pid <= 0;
  }
  const std::string& output() const { return m_output; }
  // The first line of the output that starts with `prefix` (without its line end), waiting up to
  // `seconds` for it; empty when none came before the time was up or the program ended.
  std::string lineStartingWith(const std::string& prefix, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int exitValue = -1;
    for (;;) {
      const bool over = ended(0, exitValue);
      for (size_t at = 0; at < m_output.size();) {
        const size_t end = m_output.find('\n', at);
        if (end == std::string::npos) break;
        if (m_output.compare(at, prefix.size(), prefix) == 0) return m_output.substr(at, end - at);
        at = end + 1;
      }
      if (over || std::chrono::steady_clock::now() >= until) return std::string();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  platform::SChildTool m_tool;
  pid_t m_pid = -1;
  std::string m_output;
  int m_exitValue = -1;
};

}  // namespace testsupport
