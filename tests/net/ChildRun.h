// Runs tests of this suite in a child process with its own fixed-path root, for cases that need
// the process-wide TLS context made from another trust file.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace nettest {

// True inside such a child run.
inline bool inChildRun() { return getenv("TESSALY_NET_TESTS_CHILD") != nullptr; }

// Runs the suite's tests matching `filter` with TESSALY_ROOT and HOME at `root` and the extra
// environment; returns the exit status (0: all passed) and fills `output` with what it printed.
int runSuiteInChild(const std::string& filter, const std::string& root,
                    const std::vector<std::pair<std::string, std::string>>& environment, std::string& output);

}  // namespace nettest
