// A stand-in for the system's share mounting (platform/sharemount.h) where no share can be mounted
// (no root, no FUSE, no SMB server): a "mount" is a fresh temporary folder, so the share storage's
// registry, local paths and every file operation run on a real folder. Installed for the process while
// the object lives; a test may make mounts fail, hang, or unmount with an error.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/sharemount.h"
#include "tests/support/TempFolder.h"

namespace testsupport {

class CFolderShareMounter : public platform::IShareMounter {
 public:
  // Installs itself as the process's mounter.
  CFolderShareMounter();
  // Puts the previous mounter back. Folders still "mounted" go with the temporary folder.
  ~CFolderShareMounter() override;
  CFolderShareMounter(const CFolderShareMounter&) = delete;
  CFolderShareMounter& operator=(const CFolderShareMounter&) = delete;

  std::unique_ptr<platform::IShareMountOperation> createOperation() override;
  int unmount(const std::string& mountPoint) override;

  // Mounts complete without a volume, with this error (errno or platform::EShareMountError); 0: they
  // succeed (the default).
  void failMounts(int error);
  // Mounts never complete (until cancelled).
  void hangMounts(bool hang);
  // Unmounts answer this errno and keep the folder; 0: they succeed (the default).
  void failUnmounts(int error);

  // What happened so far: the URLs and user names mounts were started with, the mount points made and
  // those unmounted, in order.
  std::vector<std::string> mountedUrls() const;
  std::vector<std::string> users() const;
  std::vector<std::string> mountPoints() const;
  std::vector<std::string> unmounted() const;

 private:
  friend class CFolderShareMountOperation;
  int startMount(const std::string& url, const std::string& user, std::string& mountPoint, int& error, bool& hang);

  platform::IShareMounter* m_previous = nullptr;
  CTempFolder m_folder;
  mutable std::mutex m_lock;
  int m_mountError = 0;
  bool m_hang = false;
  int m_unmountError = 0;
  std::vector<std::string> m_urls, m_users, m_mountPoints, m_unmounted;
};

}  // namespace testsupport
