/*
 * Plays the part of the system's mounter with plain folders. createOperation hands out an
 * operation whose start asks startMount of the shared mounter for a folder or a planned outcome;
 * the operation keeps that result for status to report and cancel to change. The plan and the
 * records live in the mounter under m_lock, so a plan must be set before start to affect that
 * mount.
 */
#include "tests/support/CFolderShareMounter.h"

#include <errno.h>
#include <sys/stat.h>

namespace testsupport {

// Holds a reference to the mounter, so it must not be started after the mounter is gone.
class CFolderShareMountOperation : public platform::IShareMountOperation {
 public:
  explicit CFolderShareMountOperation(CFolderShareMounter& mounter) : m_mounter(mounter) {}
  int start(const std::string& url, const std::string& user, const std::string&) override {
    if (m_started) return EALREADY;
    std::string scheme, server, share;
    if (!platform::splitShareUrl(url, scheme, server, share)) return platform::shareMountBadUrl;
    if (scheme == "afp://") return platform::shareMountAfp;
    // Set after the URL checks, so a refused URL leaves the operation free to start again, but
    // before startMount, so a failed folder creation does not: the next start answers EALREADY.
    m_started = true;
    int error = 0;
    bool hang = false;
    std::string mountPoint;
    if (const int failed = m_mounter.startMount(url, user, mountPoint, error, hang)) return failed;
    // State 1 is still running and 2 is finished, with or without an error. Nothing moves a
    // hanging mount on from 1 except cancel.
    m_result.state = hang ? 1 : 2;
    m_result.error = error;
    m_result.mountPoint = error == 0 ? mountPoint : "";
    return 0;
  }
  int status(platform::SShareMountStatus& result) override {
    if (!m_started) return platform::shareMountNotStarted;
    result = m_result;
    return 0;
  }
  // A finished mount keeps its result, so a late cancel does not lose its mount point.
  void cancel() override {
    if (m_result.state == 2) return;
    m_result.state = 2;
    m_result.error = ECANCELED;
    m_result.mountPoint.clear();
  }

 private:
  CFolderShareMounter& m_mounter;
  bool m_started = false;
  platform::SShareMountStatus m_result;
};

// The previous mounter is kept for the destructor, so nested mounters must go in the reverse order
// of their creation.
CFolderShareMounter::CFolderShareMounter() { m_previous = platform::setShareMounter(this); }

CFolderShareMounter::~CFolderShareMounter() { platform::setShareMounter(m_previous); }

std::unique_ptr<platform::IShareMountOperation> CFolderShareMounter::createOperation() {
  return std::make_unique<CFolderShareMountOperation>(*this);
}

// The return value tells that the start itself failed, while error is the outcome of a mount that
// did start. URL and user are recorded before the plan is looked at, so failed and hanging mounts
// are listed too, and positions in m_urls need not match those in m_mountPoints.
int CFolderShareMounter::startMount(const std::string& url, const std::string& user, std::string& mountPoint,
                                    int& error, bool& hang) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_urls.push_back(url);
  m_users.push_back(user);
  error = m_mountError;
  hang = m_hang;
  if (error != 0 || hang) return 0;
  // Unmounting removes nothing from m_mountPoints, so the number grows with each folder made
  // (mount0, mount1) and no name is used twice.
  mountPoint = m_folder.sub("mount" + std::to_string(m_mountPoints.size()));
  if (mkdir(mountPoint.c_str(), 0700) != 0) return errno;
  m_mountPoints.push_back(mountPoint);
  return 0;
}

// A planned failure is not recorded. On success the folder and its content stay on the disk; only
// the record shows the unmount.
int CFolderShareMounter::unmount(const std::string& mountPoint) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_unmountError != 0) return m_unmountError;
  m_unmounted.push_back(mountPoint);
  return 0;
}

void CFolderShareMounter::failMounts(int error) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_mountError = error;
}

void CFolderShareMounter::hangMounts(bool hang) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_hang = hang;
}

void CFolderShareMounter::failUnmounts(int error) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_unmountError = error;
}

std::vector<std::string> CFolderShareMounter::mountedUrls() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_urls;
}

std::vector<std::string> CFolderShareMounter::users() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_users;
}

std::vector<std::string> CFolderShareMounter::mountPoints() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_mountPoints;
}

std::vector<std::string> CFolderShareMounter::unmounted() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_unmounted;
}

}  // namespace testsupport
