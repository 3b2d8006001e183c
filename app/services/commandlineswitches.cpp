#include "app/services/commandlineswitches.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/services/configurationrestore.h"
#include "app/services/helperinstall.h"
#include "app/services/startservices.h"
#include "filesystem/CLocalFileSystem.h"
#include "foundation/IUiPort.h"
#include "platform/paths.h"
#include "platform/instancebus.h"
#include "platform/sleep.h"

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

struct SCommandForm {
  const char* m_switch;
  ECommandLine m_command;
  int m_arguments;             // how many arguments follow the switch
  const char* m_placeholders;  // their names in the usage text
};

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

bool parseCommandLine(int argc, char** argv, ECommandLine& command, std::string& error) {
  error.clear();
  command = commandline_start;
  if (argc < 2) return true;
  for (const SCommandForm& form : kCommandForms) {
    if (std::strcmp(argv[1], form.m_switch) != 0) continue;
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
    return false;
  }
  error = std::string("unknown argument ") + argv[1];
  return false;
}

void askOtherInstancesToQuit(platform::CInstanceBus& bus) {
  const TString own("%i", static_cast<int>(getpid()));
  int waited = 0;
  for (;;) {
    const std::vector<pid_t> others = bus.otherInstances();
    if (others.empty()) return;
    bus.post(kShutDownRequest, own.c_str());
    if (waited == kWaitNoticeSeconds) {
      std::fprintf(stderr, "Tessaly: waiting for the running instance (process %d) to quit\n",
                   static_cast<int>(others.front()));
    }
    platform::sleepSeconds(1);
    ++waited;
  }
}

void uninstallApplication(bool removeShared, IStartServices& services, IUiPort& port) {
  EErrorCode status;
  CLocalFileSystem* local = CLocalFileSystem::instance();
  local->deleteNode(fixedPath(kDaemonSettingsPath), false, status);
  if (status.isSuccess()) local->deleteNode(fixedPath(kUserFolderPath), false, status);
  if (status.isSuccess() && removeShared) local->deleteNode(fixedPath(kSharedFolderPath), false, status);
  if (status.isSuccess()) services.removeHelperJob(status, nullptr);
  if (status.isSuccess()) services.removeHelperFiles(status);
  // The helper's removal runs this program as root, whose library set-up puts the root certificates
  // back into the shared folder.
  if (status.isSuccess() && removeShared) local->deleteNode(fixedPath(kSharedFolderPath), false, status);
  if (status.isFailure()) {
    port.showMessage(TString("cannot uninstall"), TString("cannot uninstall: %s", status.m_message.c_str()));
  }
}

bool handleCommandLineSwitch(int argc, char** argv, platform::CInstanceBus& bus, IStartServices& services,
                             IUiPort& port) {
  askOtherInstancesToQuit(bus);
  const char* first = argv[1];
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
    return false;
  }
  return true;
}
