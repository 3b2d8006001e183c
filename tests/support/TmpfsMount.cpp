/*
 * Mounts a tmpfs of limited size for as long as an object lives, and runs a function on a thread
 * that has a mount table of its own; a step that fails leaves a reason text instead of an
 * exception.
 */
#include "tests/support/TmpfsMount.h"

#include <errno.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <thread>

namespace testsupport {

CTmpfsMount::CTmpfsMount(long sizeBytes, const std::string& source) {
  if (m_folder.path().empty()) {
    m_reason = "cannot create a folder to mount on";
    return;
  }
  if (geteuid() != 0) {
    m_reason = "mounting a tmpfs needs root";
    return;
  }
  std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
  if (mount(source.c_str(), m_folder.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    m_reason = std::string("cannot mount a tmpfs: ") + strerror(errno);
    return;
  }
  m_mounted = true;
}

CTmpfsMount::~CTmpfsMount() {
  // The body of the destructor runs before m_folder is destroyed, so the mount has left the path
  // when the folder goes.
  if (m_mounted) umount2(m_folder.path().c_str(), MNT_DETACH);
}

bool runInOwnMountNamespace(const std::function<void()>& body, std::string& reason) {
  bool ran = false;
  std::thread worker([&] {
    // unshare moves only this thread: it takes its own copy of the file-system context with it.
    if (unshare(CLONE_NEWNS) != 0) {
      reason = std::string("cannot make a mount namespace: ") + strerror(errno);
      return;
    }
    // The copied mounts can still be shared with the parent namespace; without this, what body
    // mounts could propagate out.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      reason = std::string("cannot make the namespace's mounts private: ") + strerror(errno);
      return;
    }
    ran = true;
    body();
  });
  worker.join();
  return ran;
}

}  // namespace testsupport
