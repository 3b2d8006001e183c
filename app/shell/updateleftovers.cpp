#include "app/shell/updateleftovers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/CSystemConsoleFeedback.h"

void removeOldBundle(const std::string& bundlePath) {
  const size_t slash = bundlePath.find_last_of('/');
  if (bundlePath.empty() || slash == std::string::npos) return;
  removeLeftoverBundle(bundlePath.substr(0, slash) + "/" + kOldBundleName);
}

bool removeLeftoverBundle(const std::string& old) {
  struct stat info {};
  if (lstat(old.c_str(), &info) != 0) return true;
  CSystemConsoleFeedback feedback;
  EErrorCode status;
  // The daemon deletes as root: it is asked only for this user's own real folder, so a link or a
  // folder planted there by someone else cannot turn the start into a deletion with root's rights.
  if (S_ISDIR(info.st_mode) && info.st_uid == getuid()) {
    CLocalFileSystem local;
    local.setFeedback(&feedback);
    local.deleteNode(TString(old.c_str()), false, status);
  } else {
    CUnixFileSystem unix;
    unix.setFeedback(&feedback);
    unix.deleteNode(TString(old.c_str()), false, status);
  }
  return lstat(old.c_str(), &info) != 0;
}
