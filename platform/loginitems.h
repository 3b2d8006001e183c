// The session's login items, standing in for the system's login-item list: the desktop entries of
// the user's autostart folder, "$XDG_CONFIG_HOME/autostart" ("~/.config/autostart" when the variable
// is unset or empty), each a file "<name>.desktop".
//
// An entry resolves to a path: the value of our key "X-Tessaly-Bundle" when it has one, else the
// program of its "Exec" line (the first argument, unquoted by the desktop-entry rules); it cannot be
// resolved when it names no path or the path does not exist. Its display name is its "Name".
//
// All functions are thread-safe; they read the environment on every call.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct SLoginItem {
  std::string file;         // the entry's own file
  std::string displayName;  // "" when the entry has no "Name"
  std::string target;       // the resolved path; "" when the entry cannot be resolved
};

// The autostart folder's path.
std::string loginItemsFolder();

// The entries in the order of their file names (a snapshot: later changes do not move it). A missing
// folder holds no entries. False when the folder exists but cannot be read; `items` is then empty.
bool loginItemsSnapshot(std::vector<SLoginItem>& items);

// Removes the entry's file. False when it cannot be removed.
bool removeLoginItem(const SLoginItem& item);

// Adds an entry named "Tessaly" that starts `executablePath` with TESSALY_LOGIN_ITEM=1 in its
// environment (Exec: "/usr/bin/env TESSALY_LOGIN_ITEM=1" and the path as one quoted argument, so no
// character of it is interpreted) and names `bundlePath` as its bundle:
// written under a temporary name, flushed, then renamed to "tessaly-login.desktop" (or
// "tessaly-login-<n>.desktop" when that name is taken) and the folder flushed. The folder is made
// with mode 0700 when missing. False, and nothing added, when either path is not absolute or holds a
// control character, or when the folder or the file cannot be written.
bool insertLoginItem(const std::string& bundlePath, const std::string& executablePath);

}  // namespace platform
