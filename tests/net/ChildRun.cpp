/*
 * Starts this same test binary again through a shell command with a changed environment, collects
 * everything it prints through a pipe, and turns its wait status into the return value.
 */
#include "tests/net/ChildRun.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/TestCertificateAuthority.h"

namespace nettest {

int runSuiteInChild(const std::string& filter, const std::string& root,
                    const std::vector<std::pair<std::string, std::string>>& environment, std::string& output) {
  char self[4096];
  // readlink adds no terminator, so one byte is held back for the zero written below.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = 0;
  std::string command = "env TESSALY_NET_TESTS_CHILD=1 TESSALY_ROOT='" + root + "' HOME='" + root + "'";
  // The child's servers use this process's test authority.
  command += std::string(" ") + testsupport::testCertificatesFolderVariable + "='" + testsupport::testCertificates().folder + "'";
  // These pairs follow the fixed ones, and env lets the later assignment win, so a pair named HOME
  // replaces the root given above.
  for (auto& [name, value] : environment) command += " " + name + "='" + value + "'";
  command += std::string(" '") + self + "' --gtest_filter='" + filter + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = pclose(pipe);
  // Only a normal exit carries an exit code; any other ending gives -1, like a failed start.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace nettest
