// The volume-ownership tool: reports and switches whether a volume honours the owners of its items.
//
//   vsdbutil -c <volume>   prints "Permissions on '<volume>' are enabled." or "... are disabled.", or
//                          "No entry found for '<volume>'." when no volume is mounted there
//   vsdbutil -a <volume>   prints nothing when the volume honours owners, else an error line (exit 1)
//
// File systems with real owners always honour them here; those that take owners from mount options
// (the FAT and NTFS family) never do, and no switch changes that. The programs read only the printed
// text; the exit code is 0 for an answer, 1 for a refusal and 2 for a wrong call.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/volumes.h"

namespace {

bool honoursOwners(const std::string& typeName) {
  static const char* const kWithoutOwners[] = {"vfat", "msdos", "fat", "exfat", "ntfs", "ntfs3"};
  for (const char* name : kWithoutOwners)
    if (typeName == name) return false;
  return true;
}

// The type of the volume mounted at `path`; false when none is mounted exactly there.
bool mountedType(const char* path, std::string& typeName) {
  char real[PATH_MAX];
  if (!realpath(path, real)) return false;
  std::vector<platform::SMountEntry> table;
  if (platform::readMountTable(table) != 0) return false;
  bool found = false;
  for (const platform::SMountEntry& entry : table) {
    if (entry.mountPoint == real) {  // the last mount on a place is the one in force
      typeName = entry.typeName;
      found = true;
    }
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (strcmp(argv[1], "-a") != 0 && strcmp(argv[1], "-c") != 0)) {
    fprintf(stderr, "usage: vsdbutil -a <volume> | -c <volume>\n");
    return 2;
  }
  bool enable = argv[1][1] == 'a';
  const char* volume = argv[2];
  std::string typeName;
  if (!mountedType(volume, typeName)) {
    printf("No entry found for '%s'.\n", volume);
    return 1;
  }
  bool honoured = honoursOwners(typeName);
  if (!enable) {
    printf("Permissions on '%s' are %s.\n", volume, honoured ? "enabled" : "disabled");
    return 0;
  }
  if (!honoured) {
    printf("ownership cannot be switched on for the %s volume '%s'\n", typeName.c_str(), volume);
    return 1;
  }
  return 0;
}
