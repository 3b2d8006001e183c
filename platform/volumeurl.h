// The volume that holds a folder a person chose, and the address of that volume: "smb://server/share"
// for a mounted network share, "file://<mount point>/" for a local volume. The storage set-up dialog
// turns a folder on a mounted share into the share's address with it.
//
// The volume root is the mount point from the mount table that is the longest prefix of the path (at
// a "/" boundary); the root file system "/" counts as no volume root. The address comes from the
// entry's source and type (shareOfMount, sharemount.h): a share's source gives the share's URL; an
// entry of a network-share type whose source names no share has no address; every other entry is a
// local volume.
//
// Threads: any thread; no state is kept.
#pragma once

#include <string>

namespace platform {

struct SVolumeOfPath {
  std::string root;  // the volume root; empty when the path lies on no volume of its own
  std::string url;   // the volume's address (with the share's percent escapes); empty with no root
};

// Finds the volume of `path` (absolute, without "." or ".." components) in the mount table at
// `tablePath` (a table in /proc/self/mountinfo's form). Answers 0; the errno of reading the table
// when it cannot be read (an empty table counts as ENOENT); or EADDRNOTAVAIL when the volume is a
// network share whose address the table does not give. `volume` is filled only on success.
int volumeOfPath(const std::string& path, const std::string& tablePath, SVolumeOfPath& volume);

}  // namespace platform
