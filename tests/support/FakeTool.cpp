/*
 * Swaps a shell script in for one helper tool and reads back what the script was called with. The
 * constructor writes the script to the object's own temporary folder and registers its path; the
 * destructor clears that setting. Script and test share only the folder, so both readers go back
 * to the "args" file on each call.
 */
#include "tests/support/FakeTool.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {
const char* toolName(platform::ESystemTool tool) {
  switch (tool) {
    case platform::ESystemTool::volumeOwnership: return "vsdbutil";
    case platform::ESystemTool::bless: return "bless";
    case platform::ESystemTool::urlOpener: return "opener";
    case platform::ESystemTool::elevation: return "elevation";
    case platform::ESystemTool::serviceControl: return "systemctl";
    case platform::ESystemTool::supervisor: return "supervisor";
    case platform::ESystemTool::netbiosLookup: return "nmblookup";
    case platform::ESystemTool::cifsMount: return "mount.cifs";
    case platform::ESystemTool::smbnetfs: return "smbnetfs";
    case platform::ESystemTool::fuseUnmount: return "fusermount";
  }
  return "tool";
}
}  // namespace

// The path is registered last, when the script is already complete and executable.
CFakeTool::CFakeTool(platform::ESystemTool tool, const std::string& body) : m_tool(tool) {
  m_path = m_folder.sub(toolName(tool));
  writeFileBytes(m_path, "#!/bin/sh\n" + body);
  chmod(m_path.c_str(), 0755);
  platform::setToolPath(tool, m_path);
}

CFakeTool::~CFakeTool() { platform::setToolPath(m_tool, ""); }

std::vector<std::string> CFakeTool::recordedArguments() const {
  std::vector<std::string> lines;
  std::ifstream in(m_folder.sub("args"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Reads once before looking at the clock, so a time-out of zero still returns what is there.
// `count` is lines, not runs: one run with two arguments writes three.
std::vector<std::string> CFakeTool::waitForArguments(size_t count, int timeoutMilliseconds) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
  std::vector<std::string> lines = recordedArguments();
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    lines = recordedArguments();
  }
  return lines;
}

}  // namespace testsupport
