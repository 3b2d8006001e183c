// Moving an item that stands in the way of a copy's target, so that the copy can try once more.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CBaseFileSystem;
class COperationFeedback;

// Called with the failure of an operation that should have created an item at `path`. When the failure
// has another cause than an item in the way (network, relogin, disk-full, access-denied or broken-file
// flag, a stop) nothing happens. Otherwise the item at the path is moved into the folder "_files" beside
// it (under the first free name "<name>", "<name>_1", ...), or deleted on a storage that renames neither
// files nor folders, with "item %s already exists - move to _files" / "item %s already exists - remove"
// through the feedback (kind 0), and the status is cleared. When nothing is in the way the failure stays;
// a failure of the clearing is merged into it behind "cannot move to _files, ". Runs on the calling thread.
void clearItemInTheWay(CBaseFileSystem* fileSystem, const TString& path, COperationFeedback* feedback,
                       EErrorCode& status);
