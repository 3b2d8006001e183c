// The partition scheme of the disk that holds a volume: the kind of partition table the volume's
// partition belongs to. A volume made directly on a whole device (a disk, a loop device, a logical
// volume) or one that is not on a block device at all has no partition scheme above it.
#pragma once

#include <string>

namespace platform {

// The kind of partition table at the start of the disk (or disk image) `diskPath`, whose logical
// blocks are `blockSize` bytes: "gpt", "mac" or "dos", or empty when none of them is there. Meant
// for disks that hold partitions: a volume made on a whole device may look like a "dos" table.
// Returns 0, or the errno of the failed open or read. Any thread may call it; reading a disk device
// needs root.
int partitionTableType(const std::string& diskPath, unsigned blockSize, std::string& type);

// The partition scheme of the volume mounted at `mountPoint` (a mount point as the mount table lists
// it; "/" for the root volume), named as attribute records name it: "IOGUIDPartitionScheme",
// "IOApplePartitionScheme" or "IOFDiskPartitionScheme". Returns true with `scheme` set, or false with
// `failure` telling why none was found. Any thread may call it.
bool partitionScheme(const std::string& mountPoint, std::string& scheme, std::string& failure);

}  // namespace platform
