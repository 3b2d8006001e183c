// What a node asks of the record of the folder it lies in when it forgets versions of its own. The
// folder record (CFolderNode, a layer above the node tree) keeps an index of the storage names in use
// inside the stored folder; a version whose stored body is gone gives its name back to that index.
//
// Threads: called only by the worker that owns the folder record. Ownership: callers hold a plain
// pointer and never free it.
#pragma once

#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class IFolderStorageNames {
 public:
  // Takes the storage name (a path whose last component, case-folded, is the index's key) out of
  // the index when the index has been built; does nothing otherwise. Only the case folding can fail;
  // the index is then unchanged.
  virtual void forgetStorageName(const TString& storageName, EErrorCode& status) = 0;

 protected:
  ~IFolderStorageNames() = default;
};
