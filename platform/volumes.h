// Volumes as the file-system layer sees them: the type name and description of the volume that holds
// a path, whether it tells names apart by case, and the table of mounted volumes, all read from
// /proc/self/mountinfo and the file systems themselves.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

// One line of the mount table.
struct SMountEntry {
  unsigned major = 0;       // device of the mounted file system
  unsigned minor = 0;
  std::string root;         // the folder of the file system that is mounted here
  std::string mountPoint;   // where it is mounted (escapes decoded)
  std::string typeName;     // the file-system type name ("ext4", "tmpfs", "vfat", ...)
  std::string source;       // the mounted device or source ("/dev/vda", "tmpfs", ...)
};

// Reads one line of /proc/self/mountinfo into `entry` (its octal escapes decoded). False, with
// `entry` not meaningful, for a line that is not in the table's form. Pure; any thread may call it.
bool parseMountTableLine(const std::string& line, SMountEntry& entry);

// Reads the mount table in the system's order. Returns 0, or an errno value when the table cannot be
// read (an empty table counts as ENOENT). Lines not in the table's form are left out. Any thread may
// call it.
int readMountTable(std::vector<SMountEntry>& entries);

// The same from the mount table in the file `tablePath` (a table in /proc/self/mountinfo's form; tests
// give a fixture file). The one-argument form reads "/proc/self/mountinfo" through it.
int readMountTable(std::vector<SMountEntry>& entries, const std::string& tablePath);

// The type name of the volume that holds `path` (followed like statfs follows it). The kernel's
// statfs decides whether the path can be examined: its failure is returned as an errno value (ENOENT
// for a missing path) and `typeName` is left unchanged. The name comes from the mount table entry of
// the path's device whose mount point is the longest prefix of the path's real form; when the table
// gives nothing, from the file system's magic number ("unknown" when that is not known either).
// Returns 0 on success. Any thread may call it.
int volumeTypeName(const std::string& path, std::string& typeName);

// How many times volumeTypeName examined a path with statfs in this process (for tests that check
// that a cached answer makes no system call). Thread-safe.
long volumeExaminations();

}  // namespace platform

namespace platform {

// What the volume that holds a path tells about itself.
struct SVolumeDescription {
  std::string typeName;    // as volumeTypeName gives it
  std::string source;      // the mounted device or source ("/dev/vda", "tmpfs"); empty when unknown
  std::string mountPoint;  // where the volume is mounted; empty when unknown
  bool journaled = false;  // the type keeps a journal (or writes copies) so a crash loses no structure
};

// Describes the volume that holds `path` (followed like statfs follows it), from the same mount
// table entry that volumeTypeName uses. Returns 0, or statfs's errno with `description` unchanged.
// Any thread may call it.
int describeVolume(const std::string& path, SVolumeDescription& description);

// Whether names on the volume that holds `path` are told apart by case: 1 yes, 0 no (volume types
// that fold case, and folders that carry the case-folding flag), -1 when the path cannot be
// examined, with errno set. Any thread may call it.
int caseSensitivity(const std::string& path);

}  // namespace platform
