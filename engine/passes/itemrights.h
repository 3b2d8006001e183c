// Whether an item that looks unchanged by its facts (type, size, whole-second modification time) still
// changed: its permission bits, owner, group or link target differ from its stored record. A chmod, a
// chown or a link retargeted within one second leaves those facts as they were, yet a restore of the
// old record would bring back the old rights or target.
#pragma once

#include "filesystem/CBaseFileSystem.h"
#include "foundation/EErrorCode.h"
#include "foundation/TString.h"

class CFileSystemNode;

// Compares "attr_mode", "attr_owner", "attr_group" and "attr_linktarget" of the item at `path` of
// `source` with `stored`'s attributes, each only where both records hold it (a record kept without
// them never counts as changed). The present rights are `present` when it holds them (the rights the
// item's own status look gave, statNodeRights); otherwise they are read (getRights). When the item
// cannot be read, it counts as changed: the caller's own path for a changed item then finds out what
// happened to it. Nothing is kept. Any thread.
bool itemRightsChanged(const CFileSystemNode& stored, const TString& path, CBaseFileSystem* source,
                       const SAttributes* present = nullptr);
