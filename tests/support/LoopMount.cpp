#include "tests/support/LoopMount.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

// Whether the running kernel lists the file-system type as one it can mount.
bool kernelMounts(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.rfind('\t');
    if (line.substr(tab == std::string::npos ? 0 : tab + 1) == type) return true;
  }
  return false;
}

}  // namespace

int runQuietly(const std::string& program, const char* const* arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const char* const* a = arguments; a && *a; ++a) argv.push_back(const_cast<char*>(*a));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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
  const char* extFormat[] = {"-q", "-F", image.c_str(), nullptr};
  const char* otherFormat[] = {image.c_str(), nullptr};
  std::string mkfs = "mkfs." + type;
  if (runQuietly(mkfs, type.compare(0, 3, "ext") == 0 ? extFormat : otherFormat) != 0) {
    m_reason = "cannot format the image with " + mkfs;
    return;
  }
  const char* mount[] = {"-o", "loop", image.c_str(), m_mountPoint.c_str(), nullptr};
  if (runQuietly("mount", mount) != 0) {
    m_reason = "cannot mount a loop image (no loop devices here?)";
    return;
  }
  m_mounted = true;
}

CLoopMount::~CLoopMount() {
  if (!m_mounted) return;
  if (umount2(m_mountPoint.c_str(), 0) != 0) umount2(m_mountPoint.c_str(), MNT_DETACH);
}

}  // namespace testsupport
