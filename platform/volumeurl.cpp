#include "platform/volumeurl.h"

#include <cerrno>
#include <vector>

#include "platform/sharemount.h"
#include "platform/volumes.h"

namespace platform {

namespace {

bool holds(const std::string& mountPoint, const std::string& path) {
  if (path.compare(0, mountPoint.size(), mountPoint) != 0) return false;
  return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

bool isShareType(const std::string& type) {
  return type == "cifs" || type == "smb3" || type == "smbfs" || type == "afpfs" || type == "fuse.afpfs" ||
         type == "fuse.smbnetfs";
}

}  // namespace

int volumeOfPath(const std::string& path, const std::string& tablePath, SVolumeOfPath& volume) {
  std::vector<SMountEntry> entries;
  if (const int error = readMountTable(entries, tablePath)) return error;
  const SMountEntry* best = nullptr;
  for (const SMountEntry& entry : entries) {
    if (entry.mountPoint.empty() || entry.mountPoint == "/" || !holds(entry.mountPoint, path)) continue;
    // A later entry on the same point covers the earlier one.
    if (!best || entry.mountPoint.size() >= best->mountPoint.size()) best = &entry;
  }
  SVolumeOfPath found;
  if (best) {
    SShareMount share;
    if (shareOfMount(*best, share)) {
      // The FUSE road's entry holds every share below its folder; the share's own folder is the root.
      if (!holds(share.mountedOn, path)) return EADDRNOTAVAIL;
      found.root = share.mountedOn;
      found.url = share.fromName;
    } else if (isShareType(best->typeName)) {
      return EADDRNOTAVAIL;
    } else {
      found.root = best->mountPoint;
      found.url = "file://" + best->mountPoint + "/";
    }
  }
  volume = found;
  return 0;
}

}  // namespace platform
