/*
 * Collects facts about the machine and its user, and runs two system tools, one for volume
 * ownership and one for opening addresses. The fact-finding functions report no errors but fall
 * back to a default, a zero or an empty result. The tool functions start a child, wait for it
 * under a set of rules and translate the way the wait ended into a status. Once a start has been
 * tried, each path ends in releaseToolLater, which takes over a child that may still be running.
 */
#include "foundation/systeminfo.h"

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/CSortedStringSet.h"
#include "foundation/threads.h"
#include "platform/machineinfo.h"
#include "platform/paths.h"
#include "platform/propertylist.h"
#include "platform/toolpaths.h"

namespace {

const char* const kOwnershipPrefix = "cannot respect ownership os x volume, ";

// Owns the heap copy made by releaseToolLater and frees it once the child has been reaped.
void* reapToolThread(void* argument) {
  platform::SChildTool* tool = static_cast<platform::SChildTool*>(argument);
  platform::reapTool(*tool);
  delete tool;
  return nullptr;
}

// A text that reads as an address: a scheme ("letter {letter digit + - .}" and ":") and no blank or
// control character. The check also keeps the address from being read as an option of the opener.
bool looksLikeUrl(const TString& address) {
  const char* p = address.c_str();
  // An empty address fails here, since its first character is the terminating zero. So does one
  // beginning with "-".
  if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
  int32_t i = 1;
  for (; p[i] && p[i] != ':'; ++i) {
    char c = p[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
          c == '.'))
      return false;
  }
  // The loop above stops at a colon or at the end of the text; only the colon makes it a scheme.
  if (p[i] != ':') return false;
  // Runs to the string's length and not to the first zero, so an embedded zero byte is refused
  // too.
  for (int32_t j = 0; j < address.length(); ++j) {
    unsigned char c = static_cast<unsigned char>(p[j]);
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

TString computerName() {
  std::string name;
  // An empty configured name counts as none, so the host name is used instead.
  if (platform::configuredComputerName(name) && !name.empty()) return TString(name.c_str());
  return defaultComputerName();
}

TString defaultComputerName() {
  char buffer[4096];
  // A host name that is cut to the buffer may come back without a terminator, so one byte is held
  // back and set to zero below.
  if (gethostname(buffer, sizeof buffer - 1) == 0) {
    buffer[sizeof buffer - 1] = 0;
    return TString(buffer);
  }
  return TString("My Computer");
}

TString osVersionText() {
  struct utsname names = {};
  TString kernel;
  if (uname(&names) == 0) kernel.format("%s %s %s", names.sysname, names.version, names.machine);
  int numbers[3] = {0, 0, 0};
  // A part that cannot be read becomes 0, so the text keeps three numbers: 10, 9 and a failed
  // third part give 10.9.0.
  for (int part = 0; part < 3; ++part)
    if (!platform::systemVersionNumber(part + 1, numbers[part])) numbers[part] = 0;
  TString text;
  text.format("Mac OSX %d.%d.%d ", numbers[0], numbers[1], numbers[2]);
  if (kernel.isEmpty()) return text;
  TString result;
  result.format("%s (%s)", text.c_str(), kernel.c_str());
  return result;
}

// Only adds to the set: a missing file, a missing key or a value that is not an array leaves it as
// it was, and accounts without a text in the field are skipped.
void userEmailAddresses(const TString& field, const TString& listKey, CSortedStringSet& addresses) {
  platform::SPropertyListValue accounts;
  if (!platform::readPropertyList(platform::resolveFixedPath("~/Library/Mail/V2/MailData/Accounts.plist"), accounts))
    return;
  const platform::SPropertyListValue* list = accounts.find(listKey.c_str());
  if (!list || list->kind != platform::SPropertyListValue::array || list->items.empty()) return;
  for (const platform::SPropertyListValue& account : list->items) {
    const platform::SPropertyListValue* address = account.find(field.c_str());
    if (address && address->kind == platform::SPropertyListValue::string)
      addresses.insert(TString::fromBytes(address->text.data(), static_cast<int32_t>(address->text.size())));
  }
}

TString mailAccountAddresses() {
  // One set serves both lists, so an address found in each appears once. Every address is followed
  // by ";", the last one included.
  CSortedStringSet addresses;
  userEmailAddresses("CanonicalEmailAddress", "DeliveryAccounts", addresses);
  userEmailAddresses("CanonicalEmailAddress", "MailAccounts", addresses);
  TString result;
  for (const TString& address : addresses) {
    result += address;
    result += ";";
  }
  return result;
}

// Makes the output fit on one line of a message. A lone line feed becomes ";" and not an empty
// text, which matters to enableVolumeOwnership, where any output after enabling counts as an
// error.
TString toolOutputText(const std::string& output) {
  TString text = TString::fromBytes(output.data(), static_cast<int32_t>(output.size()));
  text.replace('\n', ';');
  text.replace('\r', ' ');
  return text;
}

const char* toolStartFailureText(platform::EToolStartStep step) {
  return step == platform::EToolStartStep::pipe   ? "can create pipe"
         : step == platform::EToolStartStep::fork ? "can not fork"
                                                  : "can close write end pipe";
}

// Lets the caller go on without waiting for the child to end. Afterwards the caller's object is
// empty and must not be used to reach the child or its output.
void releaseToolLater(platform::SChildTool& tool) {
  if (tool.pid <= 0) {
    platform::reapTool(tool);  // nothing to wait for: closes what is open
    return;
  }
  // The copy and the reset belong together: they leave a single owner to close the output and wait
  // for the process.
  platform::SChildTool* left = new platform::SChildTool(tool);
  tool = platform::SChildTool();
  SThreadHandle* thread = startThread(reapToolThread, left);
  if (thread) {
    releaseThread(thread);
    return;
  }
  // No thread to wait with: stop reading (the tool ends on its next write) and reap it if it has ended.
  platform::closeToolOutput(*left);
  int status;
  // WNOHANG keeps the caller from blocking. The pid is set to -1 once the child is collected, so
  // reapTool does not wait for it a second time.
  if (waitpid(left->pid, &status, WNOHANG) == left->pid) left->pid = -1;
  if (left->pid <= 0) platform::reapTool(*left);
  delete left;
}

void enableVolumeOwnership(bool enable, const TString& volume, bool& enabled, bool& noEntry, EErrorCode& status) {
  enabled = false;
  noEntry = false;
  // With enable false the tool is only asked for the volume's state ("-c"); nothing is switched
  // off. An empty volume stands for "/".
  std::vector<std::string> argv = {platform::toolPath(platform::ESystemTool::volumeOwnership), enable ? "-a" : "-c",
                                   volume.isEmpty() ? "/" : volume.c_str()};
  platform::SChildTool tool;
  platform::EToolStartStep step;
  int error = platform::startTool(argv, tool, step);
  if (error != 0) {
    status.setFailure(errnoMessage("%s%s", error, kOwnershipPrefix, toolStartFailureText(step)));
    releaseToolLater(tool);
    return;
  }

  platform::SToolWaitRules rules;
  rules.readAfterLastPoll = true;
  platform::SToolWait wait;
  platform::waitForTool(tool, rules, wait);
  TString output = toolOutputText(wait.output);
  switch (wait.end) {
    // The tool has outlasted the wait. The status is clear but enabled and noEntry are both still
    // false, so they say nothing about the volume; releaseToolLater takes the child over below.
    case platform::EToolEnd::running:
      status.clear();
      break;
    case platform::EToolEnd::waitFailed:
      platform::closeToolOutput(tool);
      status.setFailure(errnoMessage("%scan not waitpid", wait.error, kOwnershipPrefix));
      break;
    case platform::EToolEnd::otherProcess:
    case platform::EToolEnd::continued:
      status.setFailure("internal error - please send this to support");
      break;
    case platform::EToolEnd::readFailed:
      platform::closeToolOutput(tool);
      status.setErrno(errnoMessage("can not read result", wait.error), wait.error);
      break;
    case platform::EToolEnd::stopped:
      platform::closeToolOutput(tool);
      status.setFailuref("%svsdbutil command stops, error %s", kOwnershipPrefix, output.c_str());
      break;
    case platform::EToolEnd::signalled:
      platform::closeToolOutput(tool);
      status.setFailuref("%svsdbutil command failed, error %s", kOwnershipPrefix, output.c_str());
      break;
    case platform::EToolEnd::exited: {
      // Closed before the output is judged, because a failure to close is reported in place of the
      // tool's answer.
      int closeError = platform::closeToolOutput(tool);
      if (closeError != 0) {
        status.setFailure(errnoMessage("%scan close write end pipe", closeError, kOwnershipPrefix));
        break;
      }
      // The verdict rests on the printed text: after "-a" silence means success, while after "-c"
      // the text itself holds the answer.
      if (enable) {
        if (!output.isEmpty()) {
          status.setFailuref("%serror %s", kOwnershipPrefix, output.c_str());
          break;
        }
        enabled = true;
      } else {
        // Lower-cased so that the searches ignore case. Text matching neither phrase leaves both
        // answers false with a clear status.
        output.makeLower();
        if (output.find("enabled") >= 0)
          enabled = true;
        else if (output.find("no entry found") >= 0)
          noEntry = true;
      }
      status.clear();
      break;
    }
  }
  releaseToolLater(tool);
}

void openUrl(const TString& address, EErrorCode& status) {
  // Checked before anything is started, so a refused address never reaches the opener.
  if (!looksLikeUrl(address)) {
    status.setFailuref("cannot open %s", address.c_str());
    return;
  }
  std::vector<std::string> argv = {platform::toolPath(platform::ESystemTool::urlOpener), address.c_str()};
  platform::SChildTool tool;
  platform::EToolStartStep step;
  if (platform::startTool(argv, tool, step) != 0) {
    // Also needed after a failed start: without a process to wait for, it closes whatever was left
    // open.
    releaseToolLater(tool);
    status.setFailuref("cannot open %s", address.c_str());
    return;
  }
  // The default rules are enough here, because the opener's output is not looked at; only the way
  // it ended and its exit status count.
  platform::SToolWaitRules rules;
  platform::SToolWait wait;
  platform::waitForTool(tool, rules, wait);
  // An opener that stays with the browser it started has done its part.
  bool opened = wait.end == platform::EToolEnd::running ||
                (wait.end == platform::EToolEnd::exited && WEXITSTATUS(wait.waitStatus) == 0);
  releaseToolLater(tool);
  if (opened)
    status.clear();
  else
    status.setFailuref("cannot open %s", address.c_str());
}
