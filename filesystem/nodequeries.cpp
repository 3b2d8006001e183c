/*
 * Describes volumes, names node types and picks a test file path, using only the general storage
 * interface. Results are written after the file system calls have succeeded, so a failure leaves
 * the caller's text or path untouched.
 */
#include "filesystem/nodequeries.h"

#include <openssl/rand.h>
#include <stdlib.h>

#include "filesystem/CBaseFileSystem.h"
#include "foundation/pathutil.h"
#include "foundation/storageurl.h"
#include "foundation/timeutil.h"

void deviceInformation(CBaseFileSystem* fileSystem, const TString& path, TString& text, EErrorCode& status) {
  map<TString, TString> volume;
  if (!(fileSystem->capabilities() & fs_nomountpointstat)) {
    fileSystem->statMountPoint(path, volume, status);
    if (status.isFailure()) return;
  }
  TString device = "unknown", type = "unknown", available = "unknown", total = "unknown";
  // A missing key keeps "unknown", but a value that is present and not numeric is shown as size 0,
  // since atoll gives 0 for it.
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

void probeFilePath(CBaseFileSystem& fileSystem, const TString& location, TString& path, EErrorCode& status) {
  TString folder = location;
  for (;;) {
    // The end is tested on the path part of the URL, so climbing stops at the root and never cuts
    // into the server part. The root itself is accepted without asking statNode.
    const TString folderPath = urlPath(folder);
    if (folderPath.isEmpty() || folderPath == "/") break;
    SNode node;
    bool exists = false;
    fileSystem.statNode(folder, node, exists, status);
    if (status.isFailure()) return;
    if (exists) break;
    folder = parentFolder(folder);
  }
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) {
    status.setFailure("cannot test file system, no random bytes");
    return;
  }
  TString name("myTest-");
  // Two digits per byte keep leading zeros: byte 5 becomes "05", so 8 bytes always give 16 digits.
  for (unsigned char byte : random) name.appendFormat("%02x", byte);
  path = appendPath(folder, name);
  status.clear();
}
