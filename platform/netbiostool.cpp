/*
 * Checks a name, runs the lookup tool on it and turns a matching line of its output into the
 * two-line answer. runNetbiosLookup refuses a bad name before anything starts, then collects the
 * output and passes it to adaptNetbiosAnswer only after a zero exit. Status 0 therefore reaches
 * the caller only together with an address.
 */
#include "platform/netbiostool.h"

#include <arpa/inet.h>
#include <strings.h>
#include <sys/wait.h>

#include <sstream>

#include "platform/childprocess.h"
#include "platform/toolpaths.h"

namespace platform {

bool isNetbiosName(const std::string& name) {
  if (name.empty() || name.size() > 15 || name[0] == '-') return false;
  for (unsigned char c : name)
    if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

bool adaptNetbiosAnswer(const std::string& name, const std::string& toolOutput, std::string& adapted) {
  adapted.clear();
  std::istringstream in(toolOutput);
  std::string line, first;
  bool firstLine = true;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (firstLine) first = line;
    firstLine = false;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    const std::string address = line.substr(0, blank);
    const std::string rest = line.substr(blank + 1);
    in_addr parsed;
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) continue;
    // "<name><xx>": the name, then the two hex digits of the record type in angle brackets.
    if (rest.size() != name.size() + 4 || strncasecmp(rest.c_str(), name.c_str(), name.size()) != 0 ||
        rest[name.size()] != '<' || rest.back() != '>')
      continue;
    adapted = first + "\nIP address of " + name + ": " + address;
    return true;
  }
  return false;
}

void runNetbiosLookup(const std::string& name, std::string& output, int& exitStatus) {
  output.clear();
  // Set to failure first, so the early returns need not do it.
  exitStatus = 1;
  if (!isNetbiosName(name)) {
    output = "not a NetBIOS name";
    return;
  }
  SChildTool tool;
  EToolStartStep step;
  const int error = startTool({toolPath(ESystemTool::netbiosLookup), "--", name}, tool, step);
  if (error != 0 && step != EToolStartStep::closeWriteEnd) {
    output = "cannot run the lookup tool (error " + std::to_string(error) + ")";
    return;
  }
  SToolWaitRules rules;
  rules.polls = 15;
  SToolWait wait;
  waitForTool(tool, rules, wait);
  closeToolOutput(tool);
  if (wait.end != EToolEnd::exited && wait.end != EToolEnd::signalled) {
    killTool(tool);
    output = "the lookup tool did not answer";
    return;
  }
  // WEXITSTATUS has a meaning only after a normal exit, so death by a signal is mapped to 1.
  exitStatus = wait.end == EToolEnd::exited ? WEXITSTATUS(wait.waitStatus) : 1;
  std::string adapted;
  if (exitStatus == 0 && adaptNetbiosAnswer(name, wait.output, adapted)) {
    output = adapted;
    return;
  }
  output = wait.output;
  // A clean exit without a usable line still counts as not found.
  if (exitStatus == 0) exitStatus = 1;
}

}  // namespace platform
