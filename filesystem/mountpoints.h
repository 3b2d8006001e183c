// Finding the mount point of the volume that holds a path, on any file system.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;

// Sets `mountPoint` to the mount point (as the file system's `getMountPoints` lists it; "" for the
// root volume) of the volume that holds `path`: the first listed mount point whose device is the
// device `statNode` reports for the path. The volumes are those `getMountPoints` lists for `path`
// (another computer's file system lists that computer's). Fails with "cannot mountPointWithPath, " before a failure
// of `statNode`, with "cannot mountPointWithPath, path %s does not exist" when nothing is at the path,
// with the failure of `getMountPoints` unchanged, and with "cannot mountPointWithPath, no device with
// path %s" when no listed volume has the device. `mountPoint` is written only on success. Runs on the
// calling thread with the file system's own operations; any thread may call it.
void mountPointWithPath(CBaseFileSystem* fileSystem, const TString& path, TString& mountPoint, EErrorCode& status);
