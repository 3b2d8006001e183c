// wardend's own save of one local user while the daemon is stopped: the job manager runs the helper
// with "-add-local-user <uid>" between stopping the job and starting it again, so an installer can hand
// over its account's user to a daemon that already holds other users (a daemon with users refuses
// request 50 without a login). The user's name and password digest arrive on standard input, never as
// arguments.
//
// Input: the user name, a line end, the SHA-256 digest of the password as 64 hex digits, a line end;
// nothing else. The name is 1 to 256 bytes without control characters.
//
// Threads: the switch runs alone in its process; the settings object's lock is taken by its load and
// save.
#pragma once

#include <sys/types.h>

#include <string>

#include "foundation/EErrorCode.h"

class CServerSessings;

// Largest input the switch reads.
constexpr size_t kMaxLocalUserInput = 1024;

// Parses `input` into a user name and its 32-byte digest. A malformed input: "the local user's
// input is not valid" (level 2); the outputs are then untouched.
void parseLocalUserInput(const std::string& input, std::string& user, std::string& digest, EErrorCode& status);

// Loads `settings`, records `user` with `digest` owned by `owner` (replacing an entry of that name)
// and saves the file (root, 0600, through CServerSessings::save). Failures: the parse's, the load's or
// the save's status; a failed save leaves the old file.
void addLocalUser(CServerSessings& settings, const std::string& input, uid_t owner, EErrorCode& status);

// The switch itself: reads at most kMaxLocalUserInput bytes of standard input, takes the owner from
// `ownerText` (decimal), adds the user to "/Users/Shared/tessaly/server.settings" and prints
// "add-local-user-ok" or "add-local-user-error: <message>" with a line end. Returns the exit code:
// 0 on success, 1 otherwise.
int addLocalUserFromCommandLine(const char* ownerText);
