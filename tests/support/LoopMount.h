// A small file system of its own for a test: an image file formatted and mounted through a loop device.
// Needs root and the loop driver; when the machine cannot give it, the object says why and the test
// skips itself with that reason.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

namespace testsupport {

class CLoopMount {
 public:
  // Makes an image of `megabytes`, formats it with "mkfs.<type>" (an ext family type, or "vfat") and
  // mounts it on a fresh folder. A type the kernel cannot mount is a skip reason of its own.
  explicit CLoopMount(int megabytes = 32, const std::string& type = "ext4");
  ~CLoopMount();  // unmounts; the image goes with its temporary folder
  CLoopMount(const CLoopMount&) = delete;
  CLoopMount& operator=(const CLoopMount&) = delete;

  bool mounted() const { return m_mounted; }
  // Why the mount could not be made (empty when mounted).
  const std::string& skipReason() const { return m_reason; }
  // The mount point.
  const std::string& path() const { return m_mountPoint; }

 private:
  CTempFolder m_folder;
  std::string m_mountPoint;
  std::string m_reason;
  bool m_mounted = false;
};

}  // namespace testsupport

// Skips the running test when the loop mount could not be made.
#define SKIP_UNLESS_MOUNTED(mount) \
  if (!(mount).mounted()) GTEST_SKIP() << (mount).skipReason()
