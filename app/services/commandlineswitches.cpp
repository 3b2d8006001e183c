/*
 * Turns the arguments into one command, makes a start wait until it is the account's only
 * instance, and carries out the maintenance switches. parseCommandLine only compares text against
 * a table; handleCommandLineSwitch relies on its having accepted the arguments. The latter runs
 * the wait of askOtherInstancesToQuit first, then either does a maintenance job and reports that
 * the process should end, or returns false so that the normal start goes on. Uninstall and restore
 * report through the port they are given, while the outcome of the wait goes to standard error.
 */
#include "app/services/commandlineswitches.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/services/configurationrestore.h"
#include "app/services/helperinstall.h"
#include "app/services/startservices.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/IUiPort.h"
#include "platform/paths.h"
#include "platform/clock.h"
#include "platform/instancebus.h"
#include "platform/processes.h"

const char* const kShutDownRequest = "shutDownRequest";
const char* const kUserFolderPath = "~/Library/Application Support/tessaly";
const char* const kSharedFolderPath = "/Users/Shared/tessaly";
const char* const kDaemonSettingsPath = "/Users/Shared/tessaly/server.settings";

TString fixedPath(const char* fixed) { return TString(platform::resolveFixedPath(fixed).c_str()); }

const char* const kCommandLineUsage =
    "usage: Tessaly\n"
    "       Tessaly -headless\n"
    "       Tessaly -headless-once\n"
    "       Tessaly -backup-now <job name>\n"
    "       Tessaly -verify <job name>\n"
    "       Tessaly -restore-newest <job name> <folder>\n"
    "       Tessaly -uninstall | -uninstall-all | -uninstall-helper\n"
    "       Tessaly -restore-configuration <archive>\n";

namespace {
// After this many seconds of waiting the wait says whom it waits for.
constexpr int kWaitNoticeSeconds = 10;

// One accepted form of the command line: the switch, followed by exactly m_arguments further
// arguments.
struct SCommandForm {
  const char* m_switch;
  ECommandLine m_command;
  int m_arguments;             // how many arguments follow the switch
  const char* m_placeholders;  // their names in the usage text
};

// Switches are compared whole, so the order of rows does not matter and "-uninstall" never takes
// "-uninstall-all". A new row also needs its line in kCommandLineUsage and, if it is a job that
// ends the process, a branch in handleCommandLineSwitch.
const SCommandForm kCommandForms[] = {
    {"-headless", commandline_headless, 0, ""},
    {"-headless-once", commandline_headlessOnce, 0, ""},
    {"-backup-now", commandline_backupNow, 1, "<job name>"},
    {"-verify", commandline_verify, 1, "<job name>"},
    {"-restore-newest", commandline_restoreNewest, 2, "<job name> <folder>"},
    {"-uninstall", commandline_uninstall, 0, ""},
    {"-uninstall-all", commandline_uninstallAll, 0, ""},
    {kUninstallHelperSwitch, commandline_uninstallHelper, 0, ""},
    {"-restore-configuration", commandline_restoreConfiguration, 1, "<archive>"},
};
}  // namespace

// On failure `command` is left at commandline_start, the same value a start without arguments
// gets, so only the result tells the two apart.
bool parseCommandLine(int argc, char** argv, ECommandLine& command, std::string& error) {
  error.clear();
  command = commandline_start;
  if (argc < 2) return true;
  for (const SCommandForm& form : kCommandForms) {
    if (std::strcmp(argv[1], form.m_switch) != 0) continue;
    // The program name and the switch are not counted: "-restore-newest job" has argc 3, so one
    // argument is given where two are needed, and the error names both placeholders.
    const int given = argc - 2;
    if (given < form.m_arguments) {
      error = std::string(form.m_switch) + " needs " + form.m_placeholders;
    } else if (given > form.m_arguments) {
      error = form.m_arguments == 0 ? std::string(form.m_switch) + " takes no argument"
                                    : std::string(form.m_switch) + " takes " + form.m_placeholders + " only";
    } else {
      command = form.m_command;
      return true;
    }
    // A known switch with the wrong number of arguments ends the search here, so it is not
    // reported as unknown.
    return false;
  }
  error = std::string("unknown argument ") + argv[1];
  return false;
}

// The environment can shorten the wait but not lengthen it: "5" gives 5, while "0", "300" and "5s"
// all fall back to 120. A number too large for a long is clamped by strtol and fails the upper
// bound as well.
int quitWaitSeconds() {
  const char* text = std::getenv("TESSALY_QUIT_WAIT_SECONDS");
  if (!text || !*text) return kQuitWaitSeconds;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return *end == '\0' && value >= 1 && value <= kQuitWaitSeconds ? static_cast<int>(value) : kQuitWaitSeconds;
}

namespace {
// A process's place in the order of starts; false when it has ended (or cannot be read).
bool startOrder(pid_t pid, std::pair<unsigned long long, pid_t>& order) {
  unsigned long long ticks = 0;
  if (platform::processStartTicks(pid, ticks) != 0) return false;
  order = {ticks, pid};
  return true;
}
}  // namespace

EQuitWait askOtherInstancesToQuit(platform::CInstanceBus& bus, int limitSeconds, pid_t& other) {
  other = 0;
  const pid_t self = getpid();
  const TString own("%i", static_cast<int>(self));
  std::pair<unsigned long long, pid_t> ownOrder{0, self};
  // If its own start time cannot be read, the order stays at tick 0. Processes started after that
  // then count as later, and this start gives way to them.
  startOrder(self, ownOrder);
  const int64_t start = platform::monotonicNanoseconds();
  // Widened before the multiplication, since 120 seconds in nanoseconds do not fit in 32 bits.
  const int64_t limit = static_cast<int64_t>(limitSeconds) * 1000000000;
  bool noticeWritten = false;
  for (;;) {
    // The list is read anew in each round and checked before the limit, so a start that finds
    // itself alone succeeds even when the time has just run out.
    const std::vector<pid_t> others = bus.otherInstances();
    if (others.empty()) return quitWait_alone;
    // Every other instance is compared before any request is posted. With own order (500, 40), a
    // process at (500, 41) is later and this start gives way, while one at (480, 90) is earlier
    // and is asked to quit. A process that ended since the list was read has no order and is
    // passed over.
    for (pid_t pid : others) {
      std::pair<unsigned long long, pid_t> order;
      if (startOrder(pid, order) && order > ownOrder) {
        other = pid;
        return quitWait_gaveWay;
      }
    }
    other = others.front();
    const int64_t waited = platform::monotonicNanoseconds() - start;
    if (waited >= limit) return quitWait_timedOut;
    // Posted again in each round, so an instance that joined the bus after the last request is
    // asked too.
    bus.post(kShutDownRequest, own.c_str());
    if (!noticeWritten && waited >= static_cast<int64_t>(kWaitNoticeSeconds) * 1000000000) {
      noticeWritten = true;
      std::fprintf(stderr, "Tessaly: waiting for the running instance (process %d) to quit\n",
                   static_cast<int>(other));
    }
    // A later start's request (or any other notice) ends the second early, so that this start gives
    // way at once.
    const int64_t left = limit - waited;
    std::string name, object;
    // The wait is in milliseconds and at most 1000. With 250 ms left it is 251; the added one
    // keeps a rest below a millisecond from becoming a wait of zero. What was received is not
    // looked at, as the next round judges by the list of instances.
    bus.receive(static_cast<int>(std::min<int64_t>(1000, left / 1000000 + 1)), name, object);
  }
}

// One status runs through all the steps, and each step starts only if it is still a success, so
// the message at the end names the first failure.
void uninstallApplication(bool removeShared, IStartServices& services, IUiPort& port) {
  EErrorCode status;
  CLocalFileSystem* local = CLocalFileSystem::instance();
  // This file lies inside the shared folder, but it has to go even when removeShared is false and
  // that folder stays.
  local->deleteNode(fixedPath(kDaemonSettingsPath), false, status);
  if (status.isSuccess()) local->deleteNode(fixedPath(kUserFolderPath), false, status);
  if (status.isSuccess() && removeShared) local->deleteNode(fixedPath(kSharedFolderPath), false, status);
  // The job is removed before the files it belongs to; if that fails, the files stay in place.
  if (status.isSuccess()) services.removeHelperJob(status, nullptr);
  if (status.isSuccess()) services.removeHelperFiles(status);
  // The helper's removal runs this program as root, whose library set-up puts the root certificates
  // back into the shared folder.
  if (status.isSuccess() && removeShared) local->deleteNode(fixedPath(kSharedFolderPath), false, status);
  if (status.isFailure()) {
    port.showMessage(TString("cannot uninstall"), TString("cannot uninstall: %s", status.m_message.c_str()));
  }
}

// Reads argv[1] without checking argc, so it must not be called for a start without arguments.
bool handleCommandLineSwitch(int argc, char** argv, platform::CInstanceBus& bus, IStartServices& services,
                             IUiPort& port, int& exitValue) {
  exitValue = 0;
  pid_t other = 0;
  const int limit = quitWaitSeconds();
  // The wait comes before the switch is looked at, so the run commands go through it as well. Both
  // outcomes that leave another instance running end the process with nothing carried out.
  switch (askOtherInstancesToQuit(bus, limit, other)) {
    case quitWait_alone:
      break;
    case quitWait_gaveWay:
      std::fprintf(stderr, "Tessaly: a later start (process %d) runs instead; %s was not carried out\n",
                   static_cast<int>(other), argv[1]);
      exitValue = kStartEndedExitValue;
      return true;
    case quitWait_timedOut:
      std::fprintf(stderr,
                   "Tessaly: the running instance (process %d) did not quit within %d seconds; %s was not "
                   "carried out\n",
                   static_cast<int>(other), limit, argv[1]);
      exitValue = kStartEndedExitValue;
      return true;
  }
  const char* first = argv[1];
  // The argument count is tested here because argv[2] is read further down.
  const bool restore = std::strcmp(first, "-restore-configuration") == 0 && argc == 3;
  if (restore || std::strcmp(first, "-uninstall") == 0 || std::strcmp(first, "-uninstall-all") == 0 ||
      std::strcmp(first, kUninstallHelperSwitch) == 0) {
    // A switch run is no application instance that could be asked to quit: the privileged run it may
    // start (as the same account, when that is root) must not wait for it.
    bus.leave();
  }
  if (std::strcmp(first, "-uninstall") == 0) {
    uninstallApplication(false, services, port);
  } else if (std::strcmp(first, "-uninstall-all") == 0) {
    uninstallApplication(true, services, port);
  } else if (std::strcmp(first, kUninstallHelperSwitch) == 0) {
    uninstallHelperFromCommandLine();
  } else if (restore) {
    restoreConfiguration(TString(argv[2]), services, port);
  } else {
    // The run commands end up here. They have not left the bus, so a later start can still find
    // this process and ask it to quit.
    return false;
  }
  // exitValue is still 0 at this point, whatever the job reported on the port.
  return true;
}
