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

#include <sys/types.h>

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
// `main` hands it only a start with an argument that parseCommandLine accepted. True when the process
// is to end now with `exitValue`: 0 after a switch was carried out, kStartEndedExitValue when the
// wait ended without the others gone (its line is on standard error). False when the normal start is
// to go on (still on the bus).
bool handleCommandLineSwitch(int argc, char** argv, platform::CInstanceBus& bus, IStartServices& services,
                             IUiPort& port, int& exitValue);

// The exit value of a start that gave way to a later one or waited in vain for another to quit.
constexpr int kStartEndedExitValue = 1;
// How long a start waits for the account's other instances to quit, unless TESSALY_QUIT_WAIT_SECONDS
// holds a number of seconds from 1 up (the limit of a test).
constexpr int kQuitWaitSeconds = 120;
int quitWaitSeconds();

// How a wait for the other instances ended.
enum EQuitWait {
  quitWait_alone,     // no other instance runs any more
  quitWait_gaveWay,   // a later start runs: this one gives way to it
  quitWait_timedOut,  // another instance did not quit within the limit
};

// Waits until no other instance of the application runs for this account. While any runs, posts
// kShutDownRequest to them and waits a second for a notice on the bus (any notice cuts the second
// short). Starts that wait at the same time give way to each other in one order, the one every start
// sees alike: by the time each process started, then by process id; the latest goes on, and each
// earlier one ends the wait with quitWait_gaveWay as soon as it sees the later one on the bus, so no
// two starts wait for each other and a later one that asks is answered at once. A wait that lasts
// `limitSeconds` ends with quitWait_timedOut. `other` is the process given way to or waited for.
// A lone instance posts nothing. After 10 s of waiting it writes once to standard error which
// process it waits for; it never signals a process. Without a joined bus there is nobody to wait for.
EQuitWait askOtherInstancesToQuit(platform::CInstanceBus& bus, int limitSeconds, pid_t& other);

// Removes the daemon's settings "/Users/Shared/tessaly/server.settings", the user folder
// "~/Library/Application Support/tessaly", with `removeShared` the shared folder
// "/Users/Shared/tessaly", then the helper daemon's job and its files, stopping at the first failure:
// "cannot uninstall" / "cannot uninstall: %s" on `port`; what comes after the failing step stays.
// With `removeShared` the shared folder is removed once more at the end: the helper's removal runs
// this program as root, and its library set-up puts the root certificates back there.
// A path that does not exist counts as removed.
void uninstallApplication(bool removeShared, IStartServices& services, IUiPort& port);
