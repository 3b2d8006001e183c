// Where the system's fixed paths and ports really are on this machine.
//
// The programs name their folders by the texts they have always used ("/Users/Shared/tessaly",
// "~/Library/Application Support/tessaly", "/var/log/wardend.log", ...). Every such text is turned
// into a real path here and nowhere else, so a test (or a packager) can move all of them at once:
//   - TESSALY_ROOT, when set and not empty, is put in front of every fixed absolute path;
//   - "~" is HOME, falling back to the home folder of the process's account.
// The fixed ports are read here too; TESSALY_PORT_<port> (for example TESSALY_PORT_5642=15642)
// moves one of them, so tests running side by side never collide.
//
// All functions are thread-safe; they read the environment on every call, so a test may change it
// between calls (but not while other threads call them).
#pragma once

#include <string>

namespace platform {

// The real path for a fixed path text. An absolute text gets TESSALY_ROOT in front; a text that
// begins with "~/" (or is "~") gets the home folder instead of the "~"; anything else is returned
// unchanged. Never fails.
std::string resolveFixedPath(const std::string& fixedPath);

// The home folder: HOME when set and not empty, else the account's home from the password
// database, else "/". No trailing slash unless it is "/".
std::string homeFolder();

// The port to use for one of the system's fixed ports (5642, 5645, 8085, 3534, 5742).
// TESSALY_PORT_<defaultPort> overrides it when it holds a number from 1 to 65535.
int fixedPort(int defaultPort);

// The real template for a temporary folder or file that the system names by a fixed text under
// "/tmp" ("/tmp/uploadzipXXXXX"): the same text with TMPDIR, when set and not empty, in place of
// "/tmp". A text outside "/tmp", and every text when TMPDIR is not set, is returned unchanged.
std::string temporaryTemplate(const std::string& fixedTemplate);

}  // namespace platform
