// The restore of a saved configuration: a ZIP archive whose "/configuration/system" replaces the shared
// folder "/Users/Shared/tessaly" and whose "/configuration/user" replaces the user folder
// "~/Library/Application Support/tessaly". The running application starts a new instance with
// "-restore-configuration <path>" and quits; that instance restores, installs the helper daemon anew
// and starts the application again.
//
// Nothing is removed before the archive is known to be whole and harmless: it must open, hold both
// folders, and name no entry with an empty, "." or ".." component, and no link whose target leaves its
// folder; the archive's daemon settings "/configuration/system/server.settings", when it holds them,
// must read as such (and stay within kMaxRestoredSettings). They are never written with this
// account's rights: the shared folder is copied inside a private folder and moved into place without
// them, so their private key is never readable by another account, and the broker has the helper
// save them as root's while the daemon is stopped (restoreHelperSettings, in the same authorization).
// An archive without them leaves the daemon to make settings of its own. Everything of the user
// folder lands readable by this account only (it holds "local.server", "jobs.settings" and
// "external_jobs.settings", which carry passwords) from its first byte; the shared folder's files
// land 0644 and the folder itself open to all with the sticky bit (01777).
//
// The save (saveConfigurationArchive) writes the archive the restore reads: "/configuration", then the
// shared folder as "/configuration/system", then the user folder as "/configuration/user" without the
// downloaded update image "tessaly.dmg" (deleted from the user folder first).
//
// Threads: the process's main thread, with no other instance running (the save: the application's
// main thread).
#pragma once

#include <string>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CZipFileSystem;
class IStartServices;
class IUiPort;

// The restore, its steps in order: bless the helper (getting the authorization kept for all the
// helper operations), open the archive, check it and read its daemon settings, remove
// "server.settings", the user folder and the shared folder, copy both folders, make the computer's
// record load anew, remove the helper's job, hand the daemon settings over, bless it again, release
// the authorization. The first failure shows "cannot restore configuration" /
// "cannot restore configuration: %s" on `port` and skips the rest; what was removed or written before
// it stays. The archive is closed and a new instance started (services.relaunchApplication) in every
// case.
void restoreConfiguration(const TString& path, IStartServices& services, IUiPort& port);

// The check of an archive attached for reading, before anything is removed: both folders present,
// every entry's name and every link's target harmless (see above). A failure names the entry.
void checkConfigurationArchive(CZipFileSystem& archive, EErrorCode& status);

// Writes the configuration archive to `path` (see above). The archive is made in a private folder
// (0700) beside `path`, itself 0600 from its creation (it holds passwords), flushed to the device,
// then renamed over `path` and the folder flushed; so a failure leaves whatever was at `path` as it
// was, and nothing of the attempt beside it except a deleted "tessaly.dmg". A link at `path` is
// replaced, never followed. The failure's text is the step's: "cannot create a private folder beside
// %s: %s", the archive's, the copy's, "cannot move the archive to %s: %s".
void saveConfigurationArchive(const TString& path, EErrorCode& status);

// The archive's daemon settings as bytes, after they have read as daemon settings; empty (and
// success) when the archive holds none. Refused: "the archive's server.settings is not a file", "...
// is larger than %zu bytes", "the archive's server.settings cannot be read, <message>".
void readArchivedDaemonSettings(CZipFileSystem& archive, std::string& bytes, EErrorCode& status);
