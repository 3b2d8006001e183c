// The job manager: installs the helper daemon as a job of the system and removes it again, standing in
// for the system's service-management calls. Everything here runs as root, inside an operation of the
// authorization broker (platform/authorization.h), which is how the application reaches it.
//
// A job is known by its label ("com.tessaly.wardend"). Its fixed paths (all through
// platform/paths.h, so TESSALY_ROOT moves them):
//   /Library/PrivilegedHelperTools/<label>     the installed helper, owner 0:0, mode 0544
//   /Library/LaunchDaemons/<label>.plist       the job file: the helper's own job description plus
//                                              "Program", the installed path
//   /etc/systemd/system/<label>.service        the unit, where systemd runs
//   /var/run/<label>.job                       the keep-alive supervisor's state file elsewhere
// systemd counts as running when "/run/systemd/system" exists; then systemd keeps the job running
// (systemctl), else our supervisor (ESystemTool::supervisor) does.
//
// Every file is written under a temporary name beside its place, flushed, and renamed into place, so
// a failure or a killed broker never leaves a half-written helper or job file.
//
// The functions are meant for one thread of a process running as root (the broker's operation).
#pragma once

#include <string>
#include <vector>

#include "platform/propertylist.h"

namespace platform {

// A failure of the job manager: a small error object of a domain, a code and a description (the text
// the application shows).
struct SJobError {
  std::string domain;
  int code = 0;
  std::string description;
};

// The domain of the job manager's own errors and its codes.
extern const char* const kJobErrorDomain;
enum EJobErrorCode {
  kJobErrorInternal = 2,       // a file or process operation failed
  kJobErrorInvalidHelper = 4,  // the helper or its job description is refused
  kJobErrorAuthorization = 5,  // the broker is gone or refused the operation
  kJobErrorNotLoaded = 6,      // no such job is loaded
  kJobErrorTool = 8,           // a tool of the service manager failed
};

// The largest job description a helper may carry.
constexpr size_t kMaxJobDescriptionSize = 64 * 1024;

// The helper's job description: the property list in its executable's section "__launchd_plist"
// (a trailing zero byte is allowed), bounded by kMaxJobDescriptionSize and by the property-list
// reader's own limits. It must be a dictionary whose "Label" is `label`. False with `reason` otherwise.
bool readJobDescription(int helperFd, const std::string& label, SPropertyListValue& job, std::string& reason);

// True when `path` names a regular file (or, with `folder`, a folder) that an account other than root
// cannot change: the file and every folder on the way to it, after symbolic links are resolved, are
// owned by root and writable by neither group nor others, a folder owned by root with the sticky bit
// (such as /tmp) aside. False with `reason` otherwise.
bool isRootOwnedPath(const std::string& path, std::string& reason, bool folder = false);

// True when the label is one the job manager accepts (letters, digits, '.', '-', '_'; not empty,
// not starting with '.').
bool isValidJobLabel(const std::string& label);

// Installs the job `label` from the bundle at `bundlePath` and starts it: takes the helper
// "Contents/Library/LaunchServices/<label>" (which must pass isRootOwnedPath and carry a job
// description for the label), makes the shared folders (platform/sharedfolder.h), installs the
// helper and writes the job file, then loads the job: with systemd the unit is written and
// systemctl runs daemon-reload, enable and restart; otherwise a running supervisor of the job has its
// daemon ended so that it starts the new file, and without one a supervisor is started detached. On
// failure `error` is filled; nothing is copied when the helper is refused, and a file written so far
// stays (each is whole).
bool blessJob(const std::string& label, const std::string& bundlePath, SJobError& error);

// Stops the job `label` and unloads it. With systemd: systemctl stop and disable, the unit removed and
// daemon-reload; without: SIGTERM to its supervisor (which stops the daemon), with `wait` waiting until
// both are gone. A job that is not loaded (no unit; no state file, or one whose supervisor is gone,
// which is removed) fails with kJobErrorNotLoaded. The helper and the job file stay.
bool removeJob(const std::string& label, bool wait, SJobError& error);

// Adds the local user `user` with the 32-byte SHA-256 digest of its password, owned by the account
// `owner`, to the helper's settings through the helper's own save: runs the bundle's helper
// ("Contents/Library/LaunchServices/<label>", which must pass isRootOwnedPath) with
// "-add-local-user <owner>" and gives it the name and the digest on its standard input, never as
// arguments. Meant for a stopped job (between removeJob and blessJob): a running daemon keeps the
// users it loaded. Makes the shared folders first. Fails with kJobErrorInvalidHelper for a refused
// helper, label, name (empty, over 256 bytes, control characters) or digest, kJobErrorInternal when
// the helper's run fails (its output in the description); the settings file then stays as it was.
bool addJobUser(const std::string& label, const std::string& bundlePath, const std::string& user,
                const std::string& digest, unsigned owner, SJobError& error);

// The largest restored settings restoreJobSettings hands over.
constexpr size_t kMaxJobSettingsSize = 192 * 1024;

// Replaces the helper's settings by restored ones through the helper's own check and save: runs the
// bundle's helper (as addJobUser) with "-restore-settings" and gives it `settings` on its standard
// input. The helper writes them to its own fixed path only after they read as its settings, flushed
// and renamed into place. Meant for a stopped job. Fails with kJobErrorInvalidHelper for a refused
// helper or label and for settings that are empty or over kMaxJobSettingsSize, kJobErrorInternal
// when the helper refuses them or its run fails (its output in the description); the settings file
// then stays as it was.
bool restoreJobSettings(const std::string& label, const std::string& bundlePath, const std::string& settings,
                        SJobError& error);

// What a privileged run printed (standard output and error together, up to 64 KiB) and how it ended.
struct SPrivilegedRun {
  std::string output;
  int waitStatus = 0;   // as waitpid reports it
  bool killed = false;  // it ran past its time and was killed
};

// Runs `path` with `arguments` (argv[1] on) as root and waits for it up to `timeoutSeconds` (at most
// 60); a run still going then is killed and what it printed so far is kept. The program must pass
// isRootOwnedPath. It starts with the environment and ids of the calling process (the broker's
// operation fixes both) and an empty signal mask, and is always reaped.
bool runPrivileged(const std::string& path, const std::vector<std::string>& arguments, int timeoutSeconds,
                   SPrivilegedRun& run, SJobError& error);
constexpr int kMaxPrivilegedRunSeconds = 60;

// The real path of the marker whose existence means systemd runs ("/run/systemd/system").
std::string systemdMarkerPath();

// The text of the systemd unit for a helper at `program` with its two logs (exposed for tests).
std::string systemdUnitText(const std::string& program, const std::string& outputLog, const std::string& errorLog);

}  // namespace platform
