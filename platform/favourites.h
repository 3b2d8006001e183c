// The user's favourite folders: the bookmarks of the desktop's file manager, kept by GTK in
// "~/.config/gtk-3.0/bookmarks". The file browser lists them at its top level when the user asks for
// them.
#pragma once

#include <string>
#include <vector>

namespace platform {

// One favourite folder.
struct SFavouriteFolder {
  std::string path;         // the absolute local path, percent-escapes decoded, no trailing "/"
  std::string displayName;  // the bookmark's label, else the path's last component
};

// Reads the bookmarks file in its order: one "file://<percent-encoded path>[ <label>]" per line (the
// host part empty or "localhost"). Left out: lines with another scheme (sftp://, smb://, ...), lines
// whose escapes cannot be decoded or whose path is not absolute or holds a NUL, the paths "/" and "",
// and lines longer than 64 KiB. Only the first 4 MiB of the file are read. `bookmarksPath` empty
// means "~/.config/gtk-3.0/bookmarks" resolved through resolveFixedPath (paths.h), so HOME moves it.
// Returns 0, also for a missing file (with `favourites` empty), or the errno value of a file that
// exists but cannot be read. Any thread may call it.
int readFavouriteFolders(std::vector<SFavouriteFolder>& favourites, const std::string& bookmarksPath = "");

}  // namespace platform
