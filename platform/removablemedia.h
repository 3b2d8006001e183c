// The volumes of this computer as the file browser's top level lists them: the mounted local volumes,
// the removable media among them, and the folders where the system mounts removable volumes.
//
// Read from the mount table (/proc/self/mountinfo's form) and sysfs; both places are parameters so
// tests give a fixture table and a fixture sysfs tree. All functions are thread-safe.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The mount points of the mounted local volumes, in the table's order, each once: the entries whose
// source is a device (it begins with "/dev/") and that are not system volumes (systemvolumes.h).
// Returns 0, or readMountTable's errno value (an empty table is ENOENT) with `mountPoints` empty.
// A line of the table that cannot be read is left out.
int mountedLocalVolumePaths(std::vector<std::string>& mountPoints,
                            const std::string& tablePath = "/proc/self/mountinfo");

// The mount points of mountedLocalVolumePaths whose device lies on a removable disk, in the same
// order: the device is found in sysfs (<sysfsRoot>/dev/block/<major>:<minor>, else the last component
// of the source under <sysfsRoot>/class/block); a partition (its folder holds "partition") stands for
// the disk whose folder holds it; the disk is removable when <sysfsRoot>/class/block/<disk>/removable
// reads 1. A volume whose sysfs entries cannot be read is left out. Returns 0, or
// readMountTable's errno value with `mountPoints` empty.
int mountedRemovableMedia(std::vector<std::string>& mountPoints, const std::string& sysfsRoot = "/sys",
                          const std::string& tablePath = "/proc/self/mountinfo");

// The mount points of mountedRemovableMedia whose device also sits on a USB bus (its real sysfs
// folder, below `sysfsRoot`, lies under a "usb..." folder), in the same order: the volumes a person
// can pull out of a USB port. A volume whose sysfs entries cannot be read is left out. Returns 0, or
// readMountTable's errno value with `mountPoints` empty.
int mountedUsbMedia(std::vector<std::string>& mountPoints, const std::string& sysfsRoot = "/sys",
                    const std::string& tablePath = "/proc/self/mountinfo");

// The folders below which the system mounts removable volumes, each a fixed path resolved through
// resolveFixedPath (paths.h), so TESSALY_ROOT moves them for tests: "/media/<user>",
// "/run/media/<user>" (left out when the account has no name) and "/mnt", in this order. <user> is
// the name of the process's effective account, else USER. No trailing slash.
std::vector<std::string> removableVolumeRoots();

// The name under which the file browser shows a path: its last component ("/" for the root, the
// whole text when it holds no "/"; trailing slashes do not count). Pure.
std::string displayNameAtPath(const std::string& path);

}  // namespace platform
