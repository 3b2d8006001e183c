/*
 * Checks a fixed table of application data locations against the local disk and returns the rows
 * that apply to this computer. Each row passes through nodeOfType twice, once for the application
 * and once for its data.
 */
#include "engine/jobs/backuppresets.h"

#include "filesystem/CLocalFileSystem.h"
#include "foundation/SNode.h"
#include "foundation/storageurl.h"
#include "platform/paths.h"

// Rows are offered in this order. A row added here needs kBackupPresetCount raised with it, and a
// count larger than the table would leave rows with null paths.
const SBackupPreset g_backupPresets[kBackupPresetCount] = {
    {"Backup photos from iPhoto", "/Applications/iPhoto.app", "~/Pictures/iPhoto Library.photolibrary"},
    {"Backup photos from Photos", "/Applications/Photos.app", "~/Pictures/Photos Library.photoslibrary"},
    {"Music from iTunes", "/Applications/iTunes.app", "~/Music/iTunes"},
    {"Backup emails from Mail", "/Applications/Mail.app", "~/Library/Mail"},
    {"Chat from Skype", "/Applications/Skype.app", "~/Library/Application Support/Skype"},
    {"Calendars", "/Applications/Calendar.app", "~/Library/Calendars"},
};

namespace {

// With folderOnly a plain file at the path does not count; an application bundle is a folder,
// while data may be any kind of node.
bool nodeOfType(const TString& path, bool folderOnly) {
  SNode node;
  bool exists = false;
  EErrorCode status;
  CLocalFileSystem::instance()->statNode(path, node, exists, status);
  if (status.isFailure() || !exists) return false;
  return !folderOnly || node.type == node_folder;
}

}  // namespace

void offeredBackupPresets(array<SOfferedPreset>& offered) {
  offered.removeAll();
  for (const SBackupPreset& preset : g_backupPresets) {
    // The bundles live at fixed places of the system; their home may be moved (platform/paths.h).
    const TString application(platform::resolveFixedPath(preset.m_applicationPath).c_str());
    TString data(preset.m_dataPath);
    normalizeStoragePath(data);
    if (!nodeOfType(application, true) || !nodeOfType(data, false)) continue;
    SOfferedPreset entry;
    entry.m_dataPath = data;
    entry.m_title = TString(preset.m_title);
    // The table's path is stored; the resolved one serves only the check above.
    entry.m_applicationPath = TString(preset.m_applicationPath);
    offered.add(entry);
  }
}
