// What the attribute code of the file-system layer reads and writes on a single node, where this
// system differs from the BSD calls the layer is written for: the birth time, the BSD flag word and
// the permission bits of an item, always without following a final symbolic link.
#pragma once

#include <cstdint>

namespace platform {

// The facts of one node, as an lstat reports them plus what only this system's extended stat gives.
struct SNodeStatus {
  uint32_t mode = 0;         // file type and permission bits (st_mode)
  uint32_t owner = 0;        // st_uid
  uint32_t group = 0;        // st_gid
  int64_t size = 0;          // st_size
  int64_t modified = 0;      // whole seconds of the modification time
  int64_t born = 0;          // whole seconds of the birth time, when hasBirthTime
  bool hasBirthTime = false;  // the file system keeps a birth time for the node
  uint32_t flags = 0;        // the BSD flag word, mapped as fileflags.h says
  uint64_t device = 0;       // st_dev of the volume that holds the node
};

// Describes the node at `path` without following a final symbolic link. Returns 0, or the errno of
// the failed call with `status` unchanged. Any thread may call it.
int statNodeNoFollow(const char* path, SNodeStatus& status);

// Sets the permission bits (07777) of the node at `path` without following a final symbolic link. A
// symbolic link here has no permission bits of its own (every link is 0777 and nothing changes it),
// so for a link nothing is done and 0 is returned. Returns 0 or an errno value. Any thread may call it.
int changeModeNoFollow(const char* path, uint32_t mode);

// Sets the birth time of the node at `path`. This system offers no way to set it: nothing is changed
// and 0 is returned, so a stored birth time is simply not applied. Any thread may call it.
int setBirthTimeNoFollow(const char* path, int64_t seconds);

}  // namespace platform
