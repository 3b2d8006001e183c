/*
 * Finds a helper tool's path from the process-wide setting, then the environment variable, then
 * the fixed path. The ESystemTool value indexes both kTools and g_settings, and g_lock guards the
 * settings.
 */
#include "platform/toolpaths.h"

#include <stdlib.h>

#include <mutex>

#include "platform/paths.h"

namespace platform {

namespace {

struct SToolEntry {
  const char* fixedPath;
  const char* variable;
  bool otherPackage = false;  // a program of another package: TESSALY_ROOT does not move it
};

// The rows must keep the order of ESystemTool: `bless` has the value 1 and so takes the second
// row. A new tool needs its row at the same position.
const SToolEntry kTools[] = {
    {"/usr/lib/tessaly/vsdbutil", "TESSALY_TOOL_VSDBUTIL"},
    {"/usr/lib/tessaly/bless", "TESSALY_TOOL_BLESS"},
    {"/usr/bin/xdg-open", "TESSALY_TOOL_OPENER"},
    {"/usr/bin/pkexec", "TESSALY_TOOL_ELEVATION"},
    {"/usr/bin/systemctl", "TESSALY_TOOL_SYSTEMCTL"},
    {"/usr/lib/tessaly/supervisor", "TESSALY_TOOL_SUPERVISOR"},
    {"/usr/bin/nmblookup", "TESSALY_TOOL_NMBLOOKUP", true},
    {"/sbin/mount.cifs", "TESSALY_TOOL_MOUNT_CIFS", true},
    {"/usr/bin/smbnetfs", "TESSALY_TOOL_SMBNETFS", true},
    {"/usr/bin/fusermount", "TESSALY_TOOL_FUSERMOUNT", true},
};
constexpr int kToolCount = sizeof kTools / sizeof kTools[0];

std::mutex g_lock;
// An empty string means that no path was set.
std::string g_settings[kToolCount];

}  // namespace

std::string toolPath(ESystemTool tool) {
  int index = static_cast<int>(tool);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    // The result is copied while the lock is held, so a concurrent setToolPath cannot change it
    // midway.
    if (!g_settings[index].empty()) return g_settings[index];
  }
  const char* variable = getenv(kTools[index].variable);
  // A variable set to empty text counts as unset.
  if (variable && *variable) return variable;
  if (kTools[index].otherPackage) return kTools[index].fixedPath;
  return resolveFixedPath(kTools[index].fixedPath);
}

void setToolPath(ESystemTool tool, const std::string& path) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_settings[static_cast<int>(tool)] = path;
}

bool desktopSessionPresent() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = getenv(name);
    // One of the two variables is enough.
    if (value && *value) return true;
  }
  return false;
}

}  // namespace platform
