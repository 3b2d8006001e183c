#include "platform/removablemedia.h"

#include <errno.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "platform/paths.h"
#include "platform/systemvolumes.h"
#include "platform/volumes.h"

namespace platform {

namespace {

// The last component of a path ("" when it ends in "/" or is empty).
std::string lastComponent(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool usableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

bool isLocalVolume(const SMountEntry& entry) {
  return entry.source.compare(0, 5, "/dev/") == 0 && entry.source.size() > 5 &&
         !isSystemVolume(entry.typeName, entry.mountPoint);
}

// The entries of the table that are local volumes, the first entry of each mount point only.
int localVolumes(std::vector<SMountEntry>& volumes, const std::string& tablePath) {
  volumes.clear();
  std::vector<SMountEntry> table;
  if (int error = readMountTable(table, tablePath)) return error;
  std::set<std::string> seen;
  for (SMountEntry& entry : table) {
    if (!isLocalVolume(entry) || entry.mountPoint.empty()) continue;
    if (!seen.insert(entry.mountPoint).second) continue;
    volumes.push_back(std::move(entry));
  }
  return 0;
}

// The block device's name in sysfs: the target of <sysfs>/dev/block/<major>:<minor> (the kernel's own
// name, also for /dev/mapper/... and /dev/disk/by-... sources), else the source's last component.
std::string blockDeviceName(const SMountEntry& entry, const std::string& sysfsRoot) {
  const std::string link = sysfsRoot + "/dev/block/" + std::to_string(entry.major) + ":" + std::to_string(entry.minor);
  char target[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
  if (length > 0) {
    const std::string name = lastComponent(std::string(target, static_cast<size_t>(length)));
    if (usableName(name)) return name;
  }
  return lastComponent(entry.source);
}

// Whether the disk that holds the device `name` is removable; false when sysfs cannot tell. `onUsb`,
// when given, learns whether the device sits on a USB bus (its real sysfs folder lies below one).
bool onRemovableDisk(const std::string& name, const std::string& sysfsRoot, bool* onUsb = nullptr) {
  if (onUsb) *onUsb = false;
  if (!usableName(name)) return false;
  const std::string classFolder = sysfsRoot + "/class/block/";
  char real[PATH_MAX];
  if (!realpath((classFolder + name).c_str(), real)) return false;
  if (onUsb) {
    // Only the part below the sysfs root counts, so a fixture tree under a folder named "usb..."
    // proves nothing.
    char rootReal[PATH_MAX];
    std::string below(real);
    if (realpath(sysfsRoot.c_str(), rootReal) && below.compare(0, strlen(rootReal), rootReal) == 0)
      below = below.substr(strlen(rootReal));
    *onUsb = below.find("/usb") != std::string::npos;
  }
  std::string disk = name;
  struct stat st;
  if (stat((std::string(real) + "/partition").c_str(), &st) == 0) {
    // A partition's folder lies in its disk's folder.
    std::string folder(real);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    disk = lastComponent(folder.substr(0, slash));
    if (!usableName(disk)) return false;
  }
  std::ifstream in(classFolder + disk + "/removable");
  std::string value;
  if (!in || !std::getline(in, value)) return false;
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value == "1";
}

std::string accountName() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name &&
      *found->pw_name)
    return found->pw_name;
  const char* user = getenv("USER");
  return user ? user : "";
}

}  // namespace

int mountedLocalVolumePaths(std::vector<std::string>& mountPoints, const std::string& tablePath) {
  mountPoints.clear();
  std::vector<SMountEntry> volumes;
  if (int error = localVolumes(volumes, tablePath)) return error;
  for (const SMountEntry& entry : volumes) mountPoints.push_back(entry.mountPoint);
  return 0;
}

int mountedRemovableMedia(std::vector<std::string>& mountPoints, const std::string& sysfsRoot,
                          const std::string& tablePath) {
  mountPoints.clear();
  std::vector<SMountEntry> volumes;
  if (int error = localVolumes(volumes, tablePath)) return error;
  for (const SMountEntry& entry : volumes)
    if (onRemovableDisk(blockDeviceName(entry, sysfsRoot), sysfsRoot)) mountPoints.push_back(entry.mountPoint);
  return 0;
}

int mountedUsbMedia(std::vector<std::string>& mountPoints, const std::string& sysfsRoot,
                    const std::string& tablePath) {
  mountPoints.clear();
  std::vector<SMountEntry> volumes;
  if (int error = localVolumes(volumes, tablePath)) return error;
  for (const SMountEntry& entry : volumes) {
    bool onUsb = false;
    if (onRemovableDisk(blockDeviceName(entry, sysfsRoot), sysfsRoot, &onUsb) && onUsb)
      mountPoints.push_back(entry.mountPoint);
  }
  return 0;
}

std::vector<std::string> removableVolumeRoots() {
  std::vector<std::string> roots;
  const std::string user = accountName();
  if (usableName(user) && user.find('/') == std::string::npos) {
    roots.push_back(resolveFixedPath("/media/" + user));
    roots.push_back(resolveFixedPath("/run/media/" + user));
  }
  roots.push_back(resolveFixedPath("/mnt"));
  for (std::string& root : roots)
    while (root.size() > 1 && root.back() == '/') root.pop_back();
  return roots;
}

std::string displayNameAtPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed == "/") return trimmed;
  return lastComponent(trimmed);
}

}  // namespace platform
