#include "filesystem/nodequeries.h"

#include <stdlib.h>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/timeutil.h"

void deviceInformation(CBaseFileSystem* fileSystem, const TString& path, TString& text, EErrorCode& status) {
  map<TString, TString> volume;
  if (!(fileSystem->capabilities() & fs_nomountpointstat)) {
    fileSystem->statMountPoint(path, volume, status);
    if (status.isFailure()) return;
  }
  TString device = "unknown", type = "unknown", available = "unknown", total = "unknown";
  if (const TString* value = volume.lookup("attr_availspace")) available = sizeText(atoll(value->c_str()));
  if (const TString* value = volume.lookup("attr_totalspace")) total = sizeText(atoll(value->c_str()));
  if (const TString* value = volume.lookup("attr_fdev")) device = *value;
  if (const TString* value = volume.lookup("attr_ftype")) type = *value;
  text.format("Device: %s, file system type: %s, available space: %s, total space: %s", device.c_str(), type.c_str(),
              available.c_str(), total.c_str());
  status.clear();
}

TString nodeTypeName(int32_t type) {
  switch (type) {
    case 0: return "not none";
    case 1: return "file";
    case 2: return "folder";
    case 3: return "link";
    case 4: return "not a node";
    default: return "node type unknown";
  }
}
