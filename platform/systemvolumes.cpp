/*
 * Picks out of the mount table the file systems that a backup skips. readSystemVolumes reads the
 * table, systemVolumesOf filters it, and isSystemVolume decides for each entry by its type,
 * looking at the mount point only for tmpfs.
 */
#include "platform/systemvolumes.h"

#include <cstring>

namespace platform {

namespace {

// Types the kernel fills itself: nothing in them is a user's data.
const char* const kKernelTypes[] = {"proc",   "sysfs",  "devtmpfs",  "devpts",   "cgroup",   "cgroup2",
                                    "securityfs", "debugfs", "tracefs", "pstore", "bpf", "mqueue",
                                    "hugetlbfs", "fusectl", "configfs", "binfmt_misc", "autofs"};

bool isAtOrBelow(const std::string& path, const char* folder) {
  const size_t length = strlen(folder);
  // The prefix must end at a path boundary: "/run/user" is below "/run", but "/runner" is not.
  return path.compare(0, length, folder) == 0 && (path.size() == length || path[length] == '/');
}

}  // namespace

bool isSystemVolume(const std::string& typeName, const std::string& mountPoint) {
  for (const char* type : kKernelTypes)
    if (typeName == type) return true;
  // Subfolders count for /run alone, so a tmpfs on /tmp/build is not a system volume.
  if (typeName == "tmpfs")
    return isAtOrBelow(mountPoint, "/run") || mountPoint == "/dev/shm" || mountPoint == "/tmp";
  return false;
}

std::vector<SSystemVolume> systemVolumesOf(const std::vector<SMountEntry>& table) {
  std::vector<SSystemVolume> volumes;
  for (const SMountEntry& entry : table) {
    if (!isSystemVolume(entry.typeName, entry.mountPoint)) continue;
    volumes.push_back(SSystemVolume{entry.mountPoint, entry.typeName, "system volume of type " + entry.typeName});
  }
  return volumes;
}

int readSystemVolumes(std::vector<SSystemVolume>& volumes) {
  std::vector<SMountEntry> table;
  // On failure `volumes` keeps what it held before.
  if (int error = readMountTable(table)) return error;
  volumes = systemVolumesOf(table);
  return 0;
}

}  // namespace platform
