// The helper daemon's update at the first start of a new version: the daemon replaces its own
// executable, since every file operation below is a request it carries out as root, so nobody is
// asked for a password. Only when that fails is the daemon installed anew with an administrator's
// consent (blessHelperTool).
//
// Places on the daemon's side: "zvf://localhost" joined with the fixed paths resolved through
// platform/paths.h (the daemon adds nothing to a path it is sent):
//   current    /Library/PrivilegedHelperTools/com.tessaly.wardend
//   new copy   /Library/PrivilegedHelperTools/com.tessaly.wardend.new
//   old copy   /Library/PrivilegedHelperTools/com.tessaly.wardend.old
// The source is the main bundle's "Contents/Library/LaunchServices/com.tessaly.wardend".
//
// Threads: the main thread at start-up; the waits block it (at most kRestartAttempts seconds of
// sleep through platform::sleepSeconds, plus the connection attempts).
#pragma once

class IUiPort;

constexpr int kRestartAttempts = 10;

// The update, in order, each step only after the one before succeeded:
//   - the credentials of "local.server" (its failure goes to the fallback unchanged);
//   - the old copy deleted (absent is fine);
//   - the bundle's helper copied through the daemon to the new copy, whose SHA-256 must then equal
//      the bundle's ("the new copy of the helper tool differs from the bundle's");
//   - the new copy given owner 0, group 0, mode 0544 ("0", "0", "356");
//   - the current executable renamed to the old copy; when that fails and no current executable
//      exists there is nothing to move aside and the update goes on;
//   - the new copy renamed to the current executable;
//     each of the file steps above fails with "cannot update server, " in front;
//   - the restart request 93 on a ticket login of its own ("cannot update daemon, " when no session,
//      the login's message, "cannot send command: ", "cannot receive command: ", or answer 94's own
//      level 2 or more);
//   - up to kRestartAttempts attempts, each dropping this thread's connection and asking statNode of
//      the current executable: an answer from a daemon that listens anew (a new listening socket on
//      the daemon's port) ends the update; else "cannot update daemon, " in front, a sleep of one
//      second and the next attempt.
// Any failure leads to the fallback: the box "cannot update helper tool automatically" /
// "cannot update helper tool automatically: <message>. To update the helper tool the hard way, your
// password will be required.", then blessHelperTool without a place; when that fails too, the fatal
// box "cannot install new helper tool" / "cannot install new helper tool <message>" on `port` (the
// console port when null), which ends the process (a test port returns, and so does this).
// What a failed attempt leaves on the daemon's side stays (a new copy not renamed, the previous
// executable as the old copy).
void updateHelperDaemon(IUiPort* port = nullptr);
