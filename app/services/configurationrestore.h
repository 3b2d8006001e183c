// The restore of a saved configuration: a ZIP archive whose "/configuration/system" replaces the shared
// folder "/Users/Shared/tessaly" and whose "/configuration/user" replaces the user folder
// "~/Library/Application Support/tessaly". The running application starts a new instance with
// "-restore-configuration <path>" and quits; that instance restores, installs the helper daemon anew
// and starts the application again.
//
// Nothing is removed before the archive is known to be whole and harmless: it must open, hold both
// folders, and name no entry with an empty, "." or ".." component, and no link whose target leaves its
// folder. The daemon's settings "server.settings" are never written with this account's rights; the
// copied one is dropped, and the daemon starts with settings of its own. Everything of the user
// folder lands readable by this account only (it holds "local.server", "jobs.settings" and
// "external_jobs.settings", which carry passwords) from its first byte; the shared folder's files
// land 0644 and the folder itself open to all with the sticky bit (01777).
//
// Threads: the process's main thread, with no other instance running.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CZipFileSystem;
class IStartServices;
class IUiPort;

// The restore, its steps in order: bless the helper (getting the authorization kept for all three
// helper operations), open the archive, check it, remove "server.settings", the user folder and the
// shared folder, copy both folders, make the computer's record load anew, remove the helper's job,
// bless it again, release the authorization. The first failure shows "cannot restore configuration" /
// "cannot restore configuration: %s" on `port` and skips the rest; what was removed or written before
// it stays. The archive is closed and a new instance started (services.relaunchApplication) in every
// case.
void restoreConfiguration(const TString& path, IStartServices& services, IUiPort& port);

// The check of an archive attached for reading, before anything is removed: both folders present,
// every entry's name and every link's target harmless (see above). A failure names the entry.
void checkConfigurationArchive(CZipFileSystem& archive, EErrorCode& status);
