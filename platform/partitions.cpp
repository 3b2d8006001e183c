/*
 * Finds the partition scheme above a mounted volume by going from the mount point to a block
 * device, through sysfs to the disk that holds the partition, and then to that disk's first two
 * blocks. partitionScheme does the walk and puts the reason for a dead end into `failure`.
 * partitionTableType only reads and classifies the blocks, so it works on a disk image too.
 */
#include "platform/partitions.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/volumes.h"

namespace platform {

namespace {

// Reads exactly `size` bytes at `offset`; a short read counts as EIO.
int readAt(int fd, void* buffer, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, static_cast<char*>(buffer) + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // End of file: an image shorter than two blocks ends up here, so a half-filled buffer is not
    // classified.
    if (got == 0) return EIO;
    done += static_cast<size_t>(got);
  }
  return 0;
}

std::string firstLineOf(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string systemText(int error) {
  char buffer[256];
  return std::string(strerror_r(error, buffer, sizeof buffer)) + " (error " + std::to_string(error) + ")";
}

}  // namespace

int partitionTableType(const std::string& diskPath, unsigned blockSize, std::string& type) {
  // The floor stands in for an unknown size (0) and keeps first[510] and first[511] inside the
  // buffer.
  if (blockSize < 512) blockSize = 512;
  int fd = open(diskPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  std::vector<unsigned char> first(blockSize), second(blockSize);
  int error = readAt(fd, first.data(), blockSize, 0);
  if (error == 0) error = readAt(fd, second.data(), blockSize, blockSize);
  close(fd);
  if (error) return error;

  // GPT has to be tested first: such a disk normally also carries a protective MBR, whose 0x55
  // 0xAA signature would pass for "dos".
  if (memcmp(second.data(), "EFI PART", 8) == 0) {
    type = "gpt";
  } else if (first[0] == 'E' && first[1] == 'R' && second[0] == 'P' && second[1] == 'M') {
    type = "mac";
  } else if (first[510] == 0x55 && first[511] == 0xAA) {
    type = "dos";
  } else {
    type.clear();
  }
  return 0;
}

bool partitionScheme(const std::string& mountPoint, std::string& scheme, std::string& failure) {
  const std::string prefix = "cannot get partition scheme of " + mountPoint + ", ";
  std::vector<SMountEntry> entries;
  if (int error = readMountTable(entries)) {
    failure = prefix + "cannot read the mount table: " + systemText(error);
    return false;
  }
  const SMountEntry* mounted = nullptr;
  for (const SMountEntry& entry : entries)
    if (entry.mountPoint == mountPoint) mounted = &entry;  // the last one is on top
  if (!mounted) {
    failure = prefix + "it is not a mount point";
    return false;
  }

  unsigned major = mounted->major, minor = mounted->minor;
  struct stat st;
  // The source's own device number replaces the one from the mount table, since some file systems
  // (btrfs, for one) show a number there that belongs to no block device.
  if (mounted->source.compare(0, 5, "/dev/") == 0 && stat(mounted->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    major = ::major(st.st_rdev);
    minor = ::minor(st.st_rdev);
  }
  char device[64];
  snprintf(device, sizeof device, "/sys/dev/block/%u:%u", major, minor);
  char real[PATH_MAX];
  // sysfs links each number to the device's real folder: 8:1 may lead to ".../block/sda/sda1". A
  // file system without a block device, such as tmpfs, has no entry.
  if (!realpath(device, real)) {
    failure = prefix + "the volume (" + mounted->source + ") is not on a block device";
    return false;
  }
  std::string node = real;
  if (access((node + "/partition").c_str(), F_OK) != 0) {
    failure = prefix + "the volume lies on the whole device " + mounted->source + ", with no partition table above it";
    return false;
  }
  // A partition's folder lies inside its disk's folder, so ".../block/sda/sda1" gives the disk
  // ".../block/sda", the name "sda" and the path "/dev/sda".
  const std::string disk = node.substr(0, node.rfind('/'));
  const std::string diskName = disk.substr(disk.rfind('/') + 1);
  // An unreadable file gives an empty line, atoi makes that 0, and partitionTableType raises it to
  // 512.
  const unsigned blockSize = static_cast<unsigned>(atoi(firstLineOf(disk + "/queue/logical_block_size").c_str()));
  const std::string diskPath = "/dev/" + diskName;
  std::string type;
  if (int error = partitionTableType(diskPath, blockSize, type)) {
    failure = prefix + "cannot read " + diskPath + ": " + systemText(error);
    return false;
  }
  if (type == "gpt") {
    scheme = "IOGUIDPartitionScheme";
  } else if (type == "mac") {
    scheme = "IOApplePartitionScheme";
  } else if (type == "dos") {
    scheme = "IOFDiskPartitionScheme";
  } else {
    failure = prefix + "the partition table of " + diskPath + " is of an unknown kind";
    return false;
  }
  return true;
}

}  // namespace platform
