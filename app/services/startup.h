// What the application's start does between its switches and its application loop: the shared
// folders' modes (repaired, or the permission dialog), the application settings, the helper daemon's
// update after the application itself was updated, the login item, and the build's version stored.
//
// Threads: the process's main thread, before any application loop.
#pragma once

#include "foundation/TString.h"

class IStartServices;
class IUiPort;

// The version of this build, compared with and stored as the installed version.
extern const char* const kBuildVersion;

// Runs the steps in order; true when the start goes on, false when the process is to end with 0
// (the permission dialog ended it). A settings file that cannot be loaded ends the process in the
// settings' own fatal box (a port that returns from it leaves the defaults in place).
//   - the modes (services.checkSharedFolderModes): on a failure handlePermissionFailure;
//   - the settings loaded; with an installed version other than kBuildVersion (also none) and the
//     helper daemon installed by this account, services.updateHelperDaemon;
//   - services.addLoginItem, only renewing an existing entry unless this is the first start (no
//     installed version);
//   - the installed version set to kBuildVersion and the settings saved (a failure is shown, the start
//     goes on).
bool prepareStart(IStartServices& services, IUiPort& port);

// The shared folders' modes are wrong for `reason`: a quiet repair first; true when it succeeded (the
// start goes on). Otherwise the question "System folder permission is not correct" / "Reason: %s"
// with "Fix" and "Cancel": "Cancel" answers false at once; "Fix" repairs with the helper installed
// first ("Permission error" / "error: %s" when that fails), starts a new instance and answers false.
bool handlePermissionFailure(const TString& reason, IStartServices& services, IUiPort& port);
