#include "filesystem/mountpoints.h"

#include "filesystem/CBaseFileSystem.h"

void mountPointWithPath(CBaseFileSystem* fileSystem, const TString& path, TString& mountPoint, EErrorCode& status) {
  SNode node;
  bool exists = false;
  fileSystem->statNode(path, node, exists, status);
  if (status.isFailure()) {
    status.addPrefix("cannot mountPointWithPath, ");
    return;
  }
  if (!exists) {
    status.setFailuref("cannot mountPointWithPath, path %s does not exist", path.c_str());
    return;
  }

  list<TString> mountPoints;
  list<int32_t> devices;
  // Asked with the path itself: a file system of another computer ("zvf://host/...") lists that
  // computer's volumes, and its connection belongs to that computer alone.
  fileSystem->getMountPoints(path, mountPoints, devices, status);
  if (status.isFailure()) return;

  auto device = devices.begin();
  for (auto point = mountPoints.begin(); point != mountPoints.end() && device != devices.end(); ++point, ++device) {
    if (static_cast<int64_t>(*device) == node.device) {
      mountPoint = *point;
      status.clear();
      return;
    }
  }
  status.setFailuref("cannot mountPointWithPath, no device with path %s", path.c_str());
}
