// The cache of file icons that the file trees show: one shared provider per process. An icon is an
// image name the page draws ("folder", "ext:<extension>", "path:<path>"); the desktop's look-up is
// asked only on a cache miss, and the cache is never emptied.
//
// imageWithPath(path, folder, pathImage): a folder that is no path image gets the generic folder icon
// (made once); otherwise the key is the whole path for a path image (top-level rows: a volume, a
// favourite folder show their own icon) and the path's extension for any other, so every file with
// the same extension (every file without one, too) shares one entry. A path image is the icon of the
// file at the path, falling back to the icon of the file type named by the key; any other is the icon
// of the extension's file type. Only a found icon is cached.
//
// Threads: main thread only; the generic folder icon is made under a one-time guard.
#pragma once

#include <functional>
#include <map>
#include <string>

class IconProvider {
 public:
  // The desktop's icon look-ups: of the file at a path, of a file type (an extension, or "fldr" for the
  // generic folder); empty for none.
  struct SWorkspace {
    std::function<std::string(const std::string& path)> iconForFile;
    std::function<std::string(const std::string& type)> iconForFileType;
  };

  static IconProvider& sharedInstance();
  // A provider over its own look-ups (tests count them); the shared one uses workspaceIcons().
  explicit IconProvider(SWorkspace workspace);

  std::string imageWithPath(const std::string& path, bool folder, bool pathImage);

  // The look-ups of this system: "path:<path>" for an existing file or folder, "ext:<type>" for a type
  // ("folder" for "fldr").
  static SWorkspace workspaceIcons();
  // The extension of a path's last component (after its last "."; empty when none or a leading dot).
  static std::string extensionOf(const std::string& path);

 private:
  SWorkspace m_workspace;
  std::string m_folderIcon;
  bool m_folderMade = false;
  std::map<std::string, std::string> m_icons;
};
