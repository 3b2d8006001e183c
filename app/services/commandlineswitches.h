// The program's command line, and the program as its own maintenance tool: the switches by which the
// main window's uninstall and restore actions, and the helper daemon's removal, start it. A command
// line is read before anything else happens; one that is not exactly one of the forms below is a
// usage error. Every other start with an argument first waits until no other instance of the
// application runs for this account; a switch run then does its one job and ends, a run command goes
// on with the normal start.
//
//   "-uninstall"                     uninstallApplication(false)
//   "-uninstall-all"                 uninstallApplication(true)
//   "-uninstall-helper"              uninstallHelperFromCommandLine (helperinstall.h)
//   "-restore-configuration" <path>  restoreConfiguration (configurationrestore.h)
// Arguments are compared byte for byte.
//
// Threads: the process's main thread, before any application loop.
#pragma once

#include <string>

#include "foundation/TString.h"

class IStartServices;
class IUiPort;
namespace platform {
class CInstanceBus;
}

// The notice that asks an instance to quit; its object is the asking process's id in decimal.
extern const char* const kShutDownRequest;
// The places the uninstall and the restore replace (fixed path texts, platform/paths.h).
extern const char* const kUserFolderPath;
extern const char* const kSharedFolderPath;
extern const char* const kDaemonSettingsPath;
// A fixed path text resolved (platform::resolveFixedPath).
TString fixedPath(const char* fixed);

// What one start of the program is asked to do.
enum ECommandLine {
  commandline_start,                 // no argument: the windowed application
  commandline_headless,              // "-headless": the scheduler's passes until asked to stop
  commandline_headlessOnce,          // "-headless-once"
  commandline_backupNow,             // "-backup-now" <job name>
  commandline_verify,                // "-verify" <job name>
  commandline_restoreNewest,         // "-restore-newest" <job name> <folder>
  commandline_uninstall,             // "-uninstall"
  commandline_uninstallAll,          // "-uninstall-all"
  commandline_uninstallHelper,       // "-uninstall-helper"
  commandline_restoreConfiguration,  // "-restore-configuration" <path>
};

// The usage text, printed to standard error with a usage error (exit value 2).
extern const char* const kCommandLineUsage;

// Reads the command line; false with the reason in `error` ("unknown argument -bogus", "-backup-now
// needs <job name>", "-verify takes <job name> only") for anything but one of the forms: a known
// switch first, followed by exactly its arguments. Touches nothing outside its arguments.
bool parseCommandLine(int argc, char** argv, ECommandLine& command, std::string& error);

// Runs the wait for the other instances, then the switch named by argv[1], having left the bus first.
// `main` hands it only a start with an argument that parseCommandLine accepted. True when a switch was
// carried out (the process then ends with 0), false when the normal start is to go on (still on the
// bus).
bool handleCommandLineSwitch(int argc, char** argv, platform::CInstanceBus& bus, IStartServices& services,
                             IUiPort& port);

// Returns once no other instance of the application runs for this account: while any runs, posts
// kShutDownRequest to them and sleeps a second (platform/sleep.h), without end. A lone instance posts
// nothing. After 10 s of waiting it writes once to standard error which process it waits for; it
// never signals a process. Without a joined bus there is nobody to wait for.
void askOtherInstancesToQuit(platform::CInstanceBus& bus);

// Removes the daemon's settings "/Users/Shared/tessaly/server.settings", the user folder
// "~/Library/Application Support/tessaly", with `removeShared` the shared folder
// "/Users/Shared/tessaly", then the helper daemon's job and its files, stopping at the first failure:
// "cannot uninstall" / "cannot uninstall: %s" on `port`; what comes after the failing step stays.
// With `removeShared` the shared folder is removed once more at the end: the helper's removal runs
// this program as root, and its library set-up puts the root certificates back there.
// A path that does not exist counts as removed.
void uninstallApplication(bool removeShared, IStartServices& services, IUiPort& port);
