// Reading items with the system's own tools, as an independent check of what the code under test did.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The attribute letters that `lsattr -d` prints for an item ("----i---------e-------" and the like);
// empty when the tool fails.
std::string lsattrLetters(const std::string& path);

// Runs a tool (looked up in PATH) with these arguments, output discarded; true when it exits with 0.
bool runTool(const std::vector<std::string>& arguments);

// The same, collecting what the tool writes to its standard output (its error output is discarded).
bool runToolOutput(const std::vector<std::string>& arguments, std::string& output);
// Runs a tool (looked up in PATH) with these arguments in the folder `folder` (empty: the current one)
// and collects its standard output and error in `output`. Answers its exit code; -1 when it did not end
// normally, 127 when it could not be started.
int runToolCollecting(const std::vector<std::string>& arguments, const std::string& folder, std::string& output);

}  // namespace testsupport
