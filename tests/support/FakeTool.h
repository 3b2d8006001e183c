// Stand-ins for the helper tools the programs run: small shell scripts written by a test, selected
// through the tool-path setting for as long as the object lives.
#pragma once

#include <string>
#include <vector>

#include "platform/toolpaths.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class CFakeTool {
 public:
  // Writes "#!/bin/sh" and `body` into an executable script in a fresh folder (readable and runnable
  // by every account) and makes it the path of `tool`. The script's folder also holds "args" when the
  // body calls `record` (see below), so a test can read the arguments the script got.
  CFakeTool(platform::ESystemTool tool, const std::string& body);
  // Removes the setting again.
  ~CFakeTool();
  CFakeTool(const CFakeTool&) = delete;
  CFakeTool& operator=(const CFakeTool&) = delete;

  const std::string& path() const { return m_path; }
  // A file in the script's folder (for state a script keeps between runs).
  std::string file(const std::string& name) const { return m_folder.sub(name); }
  // Every line the script's `record` wrote to "args": its own path, then each argument; one run after
  // another. Empty when the script never ran.
  std::vector<std::string> recordedArguments() const;
  // recordedArguments once it holds at least `count` lines, or what it holds after the time-out: for a
  // tool its caller leaves running (a page opener), whose lines may come after the caller returned.
  std::vector<std::string> waitForArguments(size_t count, int timeoutMilliseconds = 10000) const;

  // A line for a script body that appends "$0" and every argument, one per line, to "args".
  static std::string record() { return "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done >> \"$(dirname \"$0\")/args\"\n"; }

 private:
  platform::ESystemTool m_tool;
  CTempFolder m_folder;
  std::string m_path;
};

}  // namespace testsupport
