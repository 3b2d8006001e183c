// The installation and removal of the helper daemon wardend: its job blessed, stopped and unloaded
// through the authorization broker (platform/authorization.h, platform/jobmanager.h), its two files
// deleted by this application's own program run as root with "-uninstall-helper", and this account's
// local user ("local.server") handed to the daemon.
//
// Authorization place: blessHelperTool and removeHelperJob take an optional pointer to the caller's
// authorization.
//   - pointer given and holding an authorization: that one is used, nothing is asked;
//   - pointer given and holding null: the authorization the operation gets is stored there;
//   - in both cases it belongs to the caller afterwards: the operation never frees it;
//   - null pointer: the operation gets one for itself and frees it before it returns, whatever the
//     outcome.
//
// Statuses: level 2 with no flags for failures of this file; the texts below are the fixed ones the
// interface shows. No password or other secret ever goes into a status, an argument or a trace line.
//
// Threads: each function runs to its end on the calling thread and starts no thread of its own; the
// authorization prompt and the waits for the daemon block the caller (the main thread at start-up).
#pragma once

#include <memory>
#include <string>

#include "foundation/EErrorCode.h"

class CAppSettings;
class CLocalServerSettings;
class IUiPort;

namespace platform {
class CAuthorization;
}

// The job's label, which is also the helper's name in the bundle and when installed.
extern const char* const kHelperLabel;
// The two files of an installed helper (fixed paths, platform/paths.h).
extern const char* const kHelperJobFile;
extern const char* const kHelperExecutable;
// The switch of the privileged run and its two markers.
extern const char* const kUninstallHelperSwitch;
extern const char* const kUninstallHelperOk;
extern const char* const kUninstallHelperError;
// Attempts to hand the local user to the new daemon, one second of sleep before each.
constexpr int kUsersListAttempts = 10;
// How long the privileged run may take before it is killed and judged by what it printed.
constexpr int kPrivilegedRunSeconds = 60;

// Deletes the helper's job file, then its executable, through a local file system of its own; a
// missing file counts as deleted. A failure: "cannot remove helper tool, " + the deletion's message,
// and the second file is not tried.
void removeHelperFiles(EErrorCode& status);

// The "-uninstall-helper" run: removeHelperFiles, then prints exactly "uninstall-helper-ok" (no line
// end) or "uninstall-helper-error: <message>\n" on standard output.
void uninstallHelperFromCommandLine();

// Runs the main bundle's program as root with "-uninstall-helper" through the authorization, reads at
// most 64 KiB of what it prints and judges it (judgePrivilegedOutput). A run past `timeoutSeconds`
// is killed and judged by what it printed. A program the broker refuses to run (one that an account
// other than root could change) or a broker that is gone: "cannot remove previous version wardend:
// <reason>". Never frees the authorization.
void runPrivilegedTool(platform::CAuthorization& authorization, EErrorCode& status,
                       int timeoutSeconds = kPrivilegedRunSeconds);

// The judgement of the privileged run's output: after "uninstall-helper-error:" → "cannot remove
// previous version wardend:" + " " + everything after the marker; else with "uninstall-helper-ok" →
// success; else "cannot remove previous version wardend: <output> (crash)".
void judgePrivilegedOutput(const std::string& output, EErrorCode& status);

// Gets the authorization by the place rule above: "cannot get authorization rights" when the system
// refuses. `own` receives an authorization the caller must free (only when `place` is null).
void takeAuthorization(std::unique_ptr<platform::CAuthorization>* place,
                       std::unique_ptr<platform::CAuthorization>& own, platform::CAuthorization*& use,
                       EErrorCode& status);

// Stops and unloads the helper's job (a job that is not loaded is no failure), then runs the
// privileged removal of its files. Failures: "cannot get authorization rights"; "cannot remove
// previous version wardend: (<description>)" when the job cannot be removed; runPrivilegedTool's.
void removeHelperJob(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place = nullptr);

// Replaces the daemon's settings "server.settings" by restored ones (a saved configuration's), through
// the authorization by the place rule: the broker has the bundle's helper check and save them at its
// own fixed path (platform::restoreJobSettings), root's and 0600. Meant between removeHelperJob and
// blessHelperTool, while the daemon is stopped. Failures: "cannot get authorization rights";
// "cannot restore the helper tool's settings: (<description>)"; the old file then stays.
void restoreHelperSettings(const std::string& settings, EErrorCode& status,
                           std::unique_ptr<platform::CAuthorization>* place = nullptr);

// Hands this account's local user to a daemon that has just been started: up to kUsersListAttempts
// times, each after a sleep of one second (platform::sleepSeconds), a ticket login to the daemon on
// 127.0.0.1 and its command port, and request 50 with the user and its password's SHA-256 digest. An
// answer below level 2 ends the loop with a cleared status; a failed attempt gets "cannot provide list
// of users, " in front of its message and closes its connection, and the last one's status stays.
void sendLocalUser(const CLocalServerSettings& credentials, EErrorCode& status);

// Installs the daemon anew from the main bundle and tells it this account's local user:
//   - loads "local.server" (fresh credentials when it is missing or empty) and saves it back (0600),
//      before any authorization; a failure of either is returned unchanged and nothing else happens;
//   - gets the authorization by the place rule ("cannot get authorization rights");
//   - stops and unloads a loaded job (a job that is not loaded is no failure): "cannot remove
//      previous version wardend: (<description>)";
//   - runs the privileged removal of the old files (runPrivilegedTool's failures);
//   - while the job is stopped, has the broker add this account's user (name, SHA-256 digest of the
//      password, the account that asks) to the daemon's settings through the daemon's own save, so a
//      daemon that already holds users (another account's) takes it too: "cannot install wardend:
//      (<description>)";
//   - blesses the job, which starts the daemon: "cannot install wardend: (<description>)";
//   - frees its own authorization (no place given);
//   - sendLocalUser with the credentials of "local.server".
// A failure of the last step is returned with "cannot install helper tool, " in front; the job stays
// installed. Nothing done is undone on failure.
void blessHelperTool(EErrorCode& status, std::unique_ptr<platform::CAuthorization>* place = nullptr);

// The interactive installation: blessHelperTool without a place; on success m_localServerInstalled
// is set and the settings saved (saveSettings shows its own box on `port`) and the result is true;
// otherwise the box "cannot install helper tool" / "cannot helper tool, error: <message>" on `port`
// (the console port when null), the flag unchanged, and false. Main thread.
bool installHelperTool(CAppSettings& settings, IUiPort* port = nullptr);

// How authorizations are asked for: CAuthorization::create unless a test counts the requests. The
// hook is process-wide because the operations take no object to carry it; null restores the default.
using TAuthorizationCreator = int (*)(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason);
void setAuthorizationCreator(TAuthorizationCreator creator);
