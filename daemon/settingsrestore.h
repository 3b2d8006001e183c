// wardend's save of restored settings while the daemon is stopped: a configuration restore hands the
// saved "server.settings" of an archive to the job manager, which runs the helper with
// "-restore-settings" between stopping the job and starting it again. The bytes arrive on standard
// input; where they go is the helper's own fixed path, never something the caller names.
//
// The bytes are read as settings before anything is replaced: they are written into a private folder
// (mode 0700, unique name) beside the settings, loaded from there (a file that does not read as
// server settings is refused), and saved through CServerSessings::save (root, 0600, flushed, renamed
// over the old file, the folder flushed). A refused or failed restore leaves the old file as it was.
//
// Threads: the switch runs alone in its process.
#pragma once

#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"
#include "platform/jobmanager.h"

class CBaseFileSystem;

// Largest settings the switch accepts: what the job manager hands over (a settings file of many
// users and transfers stays far below).
constexpr size_t kMaxRestoredSettings = platform::kMaxJobSettingsSize;

// Replaces the settings at `location` (on `fileSystem`, a Unix file system) by `bytes`. Refused:
// "the restored server settings are empty", "... are larger than %zu bytes", "the restored server
// settings cannot be read, <the load's message>"; the save's failures arrive unchanged. The old file
// stays on every failure.
void restoreServerSettings(const std::string& bytes, const TString& location, CBaseFileSystem* fileSystem,
                           EErrorCode& status);

// The switch itself: reads at most kMaxRestoredSettings + 1 bytes of standard input, restores them
// into "/Users/Shared/tessaly/server.settings" and prints "restore-settings-ok" or
// "restore-settings-error: <message>" with a line end. Returns the exit code: 0 on success, 1 otherwise.
int restoreSettingsFromCommandLine();
