// The removal of the helper daemon wardend: its job stopped and unloaded through the authorization
// broker (platform/authorization.h, platform/jobmanager.h), and its two files deleted by this
// application's own program run as root with "-uninstall-helper".
//
// Authorization place: removeHelperJob takes an optional pointer to the caller's authorization.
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
// authorization prompt blocks the caller.
#pragma once

#include <memory>
#include <string>

#include "foundation/EErrorCode.h"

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

// How authorizations are asked for: CAuthorization::create unless a test counts the requests. The
// hook is process-wide because the operations take no object to carry it; null restores the default.
using TAuthorizationCreator = int (*)(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason);
void setAuthorizationCreator(TAuthorizationCreator creator);
