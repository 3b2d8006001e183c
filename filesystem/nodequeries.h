// Small questions about nodes and volumes that work on any file system through the storage
// interface. None keeps state; each is a function of the file system it is given and its arguments,
// runs on the calling thread, and may be called from any thread.
#pragma once

#include <cstdint>

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;

// One line describing the volume that holds `path`, for run logs: "Device: %s, file system type: %s,
// available space: %s, total space: %s", from the file system's `statMountPoint` ("attr_fdev",
// "attr_ftype", and the sizes of "attr_availspace" and "attr_totalspace" as sizeText shows them); a
// value that is not known reads "unknown". A file system whose capability word has
// fs_nomountpointstat is not asked, so all four read "unknown". A failure of `statMountPoint` is
// returned unchanged and `text` is not written.
void deviceInformation(CBaseFileSystem* fileSystem, const TString& path, TString& text, EErrorCode& status);

// The display text of a node type (ENodeType): "not none", "file", "folder", "link", "not a node",
// and "node type unknown" for any other value.
TString nodeTypeName(int32_t type);

// Where a capability probe of a remote file system writes its test file: a name of its own ("myTest-"
// and 16 random hexadecimal digits, so that nothing of the user's is met or deleted) in the nearest
// folder of the location URL `location` that exists (the server's root at the most). `statNode`'s
// failure is returned unchanged; without secure random bytes: "cannot test file system, no random
// bytes". `path` is written only on success.
void probeFilePath(CBaseFileSystem& fileSystem, const TString& location, TString& path, EErrorCode& status);
