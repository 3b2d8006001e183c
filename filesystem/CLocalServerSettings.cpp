/*
 * Keeps one login in a small settings file. A new settings object starts with random texts, and
 * loading replaces them with the stored ones. Reading runs in a fixed order: mode check, load,
 * then copying to the caller, and the first failure ends it.
 */
#include "filesystem/CLocalServerSettings.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "foundation/CCalculate.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "platform/paths.h"

const char* const kLocalServerLocation = "~/Library/Application Support/tessaly/local.server";

namespace {

// Sets a file that group or others may read or write back to 0600. A missing file is fine.
void restrictMode(EErrorCode& status) {
  const std::string path = platform::resolveFixedPath(kLocalServerLocation);
  struct stat info {};
  // lstat looks at the entry itself, so a symbolic link is not followed and fails the regular-file
  // test below.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      status.clear();
      return;
    }
    status.setFailuref("cannot check mode of %s", path.c_str());
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    status.setFailuref("cannot use %s, it is not a regular file", path.c_str());
    return;
  }
  // 077 masks the group and other bits: 0644 leaves 044 and is changed, while 0600 leaves 0 and
  // chmod is not called.
  if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0600) != 0) {
    status.setFailuref("cannot set mode 0600 on %s", path.c_str());
    return;
  }
  status.clear();
}

}  // namespace

CLocalServerSettings::CLocalServerSettings()
    : TSettingsFile(TString(kLocalServerLocation), &m_unixFileSystem, &g_defaultFeedback, &g_calculate) {
  EErrorCode scratch;
  randomKeyText(m_userName, scratch);
  randomKeyText(m_password, scratch);
}

CLocalServerSettings::~CLocalServerSettings() = default;

void CLocalServerSettings::save(EErrorCode& status) {
  TSettingsFile::save(status);
  if (status.isFailure()) return;
  // Runs only after a successful write, so a failure here means the new content is already stored.
  if (::chmod(platform::resolveFixedPath(kLocalServerLocation).c_str(), 0600) != 0) {
    status.setFailuref("cannot save settings %s, cannot set its mode to 0600", m_location.c_str());
    return;
  }
  status.clear();
}

void readLocalServerCredentials(TString& userName, TString& password, EErrorCode& status) {
  restrictMode(status);
  if (status.isFailure()) return;
  CLocalServerSettings settings;
  settings.load(status);
  if (status.isFailure()) return;
  userName = settings.m_userName;
  password = settings.m_password;
  status.clear();
}
