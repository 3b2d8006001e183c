/*
 * Finds icon names for file rows and remembers them by path or by extension. imageWithPath answers
 * from the cache first and otherwise asks the two look-up functions, either of which may be unset.
 */
#include "app/shell/IconProvider.h"

#include <sys/stat.h>

#include <memory>

IconProvider& IconProvider::sharedInstance() {
  // Allocated once and never freed, so it stays usable while other static objects are destroyed at
  // exit.
  static IconProvider* provider = new IconProvider(workspaceIcons());
  return *provider;
}

IconProvider::IconProvider(SWorkspace workspace) : m_workspace(std::move(workspace)) {}

IconProvider::SWorkspace IconProvider::workspaceIcons() {
  SWorkspace workspace;
  workspace.iconForFile = [](const std::string& path) {
    struct stat info;
    return path.empty() || lstat(path.c_str(), &info) != 0 ? std::string() : "path:" + path;
  };
  workspace.iconForFileType = [](const std::string& type) { return type == "fldr" ? std::string("folder") : "ext:" + type; };
  return workspace;
}

std::string IconProvider::extensionOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = last.rfind('.');
  // "a.tar.gz" gives "gz", while ".profile" and "name." both give an empty string.
  if (dot == std::string::npos || dot == 0) return std::string();
  return last.substr(dot + 1);
}

std::string IconProvider::imageWithPath(const std::string& path, bool folder, bool pathImage) {
  if (!m_folderMade) {
    m_folderMade = true;
    m_folderIcon = m_workspace.iconForFileType ? m_workspace.iconForFileType("fldr") : std::string();
  }
  if (folder && !pathImage) return m_folderIcon;
  // One map holds both kinds of key; an extension has no slash, so it cannot meet an absolute
  // path.
  const std::string key = pathImage ? path : extensionOf(path);
  auto found = m_icons.find(key);
  if (found != m_icons.end()) return found->second;
  std::string icon;
  if (pathImage) {
    if (m_workspace.iconForFile) icon = m_workspace.iconForFile(path);
    if (icon.empty() && m_workspace.iconForFileType) icon = m_workspace.iconForFileType(key);
  } else if (m_workspace.iconForFileType) {
    icon = m_workspace.iconForFileType(key);
  }
  // A failed look-up is left out, so the next request for the same key asks again.
  if (!icon.empty()) m_icons[key] = icon;
  return icon;
}
