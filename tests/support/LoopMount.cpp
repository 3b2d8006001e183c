/*
 * Builds a mounted volume step by step: image file, mount folder, kernel check, format, mount. The
 * first step that fails leaves its reason and ends the constructor, so `m_mounted` is set only
 * after all have succeeded, and the destructor unmounts on that flag alone.
 */
#include "tests/support/LoopMount.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "tests/support/SystemTools.h"

namespace testsupport {

namespace {

// Whether the running kernel lists the file-system type as one it can mount.
bool kernelMounts(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    // Types without a device are listed as "nodev", a tab and the name, others as a tab and the
    // name; the text after the last tab is the name in both.
    const size_t tab = line.rfind('\t');
    if (line.substr(tab == std::string::npos ? 0 : tab + 1) == type) return true;
  }
  return false;
}

}  // namespace

CLoopMount::CLoopMount(int megabytes, const std::string& type) {
  if (geteuid() != 0) {
    m_reason = "a loop mount needs root";
    return;
  }
  if (m_folder.path().empty()) {
    m_reason = "cannot make a temporary folder";
    return;
  }
  std::string image = m_folder.sub("image");
  m_mountPoint = m_folder.sub("mnt");
  int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The shift turns megabytes into bytes: 32 becomes 33554432. ftruncate only sets the length, so
  // blocks are allocated as they are written.
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(megabytes) << 20) != 0) {
    if (fd >= 0) close(fd);
    m_reason = "cannot make the image file";
    return;
  }
  close(fd);
  mkdir(m_mountPoint.c_str(), 0755);
  if (!kernelMounts(type)) {
    m_reason = "the kernel of this machine cannot mount " + type + " volumes";
    return;
  }
  std::string mkfs = "mkfs." + type;
  std::vector<std::string> format = {mkfs, image};
  // The ext tools ask before formatting something that is not a block device; -F makes them go
  // ahead.
  if (type.compare(0, 3, "ext") == 0) format = {mkfs, "-q", "-F", image};
  if (!runTool(format)) {
    m_reason = "cannot format the image with " + mkfs;
    return;
  }
  if (!runTool({"mount", "-o", "loop", image, m_mountPoint})) {
    m_reason = "cannot mount a loop image (no loop devices here?)";
    return;
  }
  m_mounted = true;
}

CLoopMount::~CLoopMount() {
  if (!m_mounted) return;
  // A busy mount refuses the plain unmount; detaching takes it out of the tree at once, before the
  // temporary folder is destroyed after this body.
  if (umount2(m_mountPoint.c_str(), 0) != 0) umount2(m_mountPoint.c_str(), MNT_DETACH);
}

}  // namespace testsupport
