/*
 * Runs command-line tools as child processes without a shell, so arguments need no quoting. The
 * child redirects its output and replaces itself with the tool; the parent waits for it and judges
 * its exit status. Where output is collected, the parent first reads the pipe to its end and only
 * then waits, because a tool that fills the pipe would otherwise block for good.
 */
#include "tests/support/SystemTools.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace testsupport {

std::string lsattrLetters(const std::string& path) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execlp("lsattr", "lsattr", "-d", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent has to give up its own writing end, or the read below would never see the end of
  // the output.
  close(pipeFds[1]);
  std::string output;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
  // The letters end at the first blank: "----i--- /tmp/a" gives "----i---".
  return output.substr(0, output.find(' '));
}

bool runTool(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return false;
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which outlive the call; execvp expects a null
  // pointer after the last one.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int devNull = open("/dev/null", O_WRONLY);
    if (devNull >= 0) {
      dup2(devNull, 1);
      dup2(devNull, 2);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A failed fork gives -1, which waitpid would take as "any child", so it is tested first.
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Runs the tool with its standard output (and, when asked, its error output) collected in `output`.
int runCollecting(const std::vector<std::string>& arguments, const std::string& folder, bool withErrors,
                  std::string& output) {
  output.clear();
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    if (withErrors) {
      dup2(pipeFds[1], 2);
    } else {
      int devNull = open("/dev/null", O_WRONLY);
      if (devNull >= 0) dup2(devNull, 2);
    }
    close(pipeFds[0]);
    close(pipeFds[1]);
    // Only the child changes folder; the test process stays where it is. Exit code 126 tells this
    // failure from the 127 of a tool that could not be started.
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(pipeFds[1]);
  char buffer[4096];
  ssize_t got;
  while ((got = read(pipeFds[0], buffer, sizeof buffer)) > 0) output.append(buffer, static_cast<size_t>(got));
  close(pipeFds[0]);
  int status = 0;
  // A tool ended by a signal has no exit code and gives -1; whatever it wrote before stays in
  // `output`.
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

int runToolCollecting(const std::vector<std::string>& arguments, const std::string& folder, std::string& output) {
  return runCollecting(arguments, folder, true, output);
}

bool runToolOutput(const std::vector<std::string>& arguments, std::string& output) {
  return runCollecting(arguments, std::string(), false, output) == 0;
}

}  // namespace testsupport
