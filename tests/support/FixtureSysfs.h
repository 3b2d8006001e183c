// A fixture sysfs tree: disks with their partitions under devices/<bus>/block/, reached through
// class/block/ and dev/block/<major>:<minor> links as the kernel lays them out. Give its root where a
// function takes a sysfs root.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

namespace testsupport {

// A bus path for disks on a USB port, as the kernel shows a stick's folder.
inline const char* const kUsbBus = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";

class CFixtureSysfs {
 public:
  const std::string& root() const { return m_folder.path(); }
  // A whole disk on `bus`; `removable` is the text of its removable file ("" for none, "dir" for an
  // unreadable one); `device` ("8:16") adds the dev/block link.
  void disk(const std::string& name, const std::string& removable, const char* device = nullptr,
            const std::string& bus = "pci0");
  // A partition of a disk made before, on the same bus.
  void partition(const std::string& disk, const std::string& name, const char* device = nullptr,
                 const std::string& bus = "pci0");
  // A symbolic link at `at` (below the root) to `target`.
  void link(const std::string& at, const std::string& target);

 private:
  std::string sub(const std::string& path) const { return m_folder.sub(path); }
  void makeFolders(const std::string& path);
  CTempFolder m_folder;
};

}  // namespace testsupport
