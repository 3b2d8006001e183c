// The kernel's pseudo and volatile file systems that a backup never descends into: /proc, /sys, /dev,
// /run and their kind. Decided by the volume type the mount table gives each mount point, not by the
// path alone, so the same rule holds wherever such a file system is mounted. The engine's match lists
// show them as excluded, with the reason below, never as errors.
#pragma once

#include <string>
#include <vector>

#include "platform/volumes.h"

namespace platform {

// True when a volume of type `typeName` mounted at `mountPoint` is one a backup never enters: proc,
// sysfs, devtmpfs, devpts, cgroup (and cgroup2), securityfs, debugfs, tracefs, pstore, bpf, mqueue,
// hugetlbfs, fusectl, configfs, binfmt_misc and autofs wherever they are mounted, and tmpfs mounted
// on /run (or below it), /dev/shm or /tmp. A tmpfs mounted anywhere else holds what someone put there
// on purpose and is backed up.
bool isSystemVolume(const std::string& typeName, const std::string& mountPoint);

// One mount point a backup never enters, with the reason shown for it.
struct SSystemVolume {
  std::string mountPoint;
  std::string typeName;
  std::string reason;  // "system volume of type <type>"
};

// The system volumes of the current mount table, in the table's order. Returns 0, or the errno value
// of readMountTable. Any thread may call it.
int readSystemVolumes(std::vector<SSystemVolume>& volumes);

// The same, from a mount table already read.
std::vector<SSystemVolume> systemVolumesOf(const std::vector<SMountEntry>& table);

}  // namespace platform
