#include "filesystem/createFileSystem.h"

#include "filesystem/CLocalFileSystem.h"
#include "filesystem/CNullFileSystem.h"
#include "foundation/CTyCriticalSection.h"
#include "foundation/storageurl.h"

namespace {

// One row of the scheme table. The schemes of a row share one back-end class.
struct SFactoryRow {
  const char* schemes[3];
  const char* kind;       // for the message when the back-end is missing
  const char* className;
  TFileSystemMaker maker;
};

SFactoryRow g_rows[] = {
    {{"afp://", "smb://", nullptr}, "mounted share", "CNetworkShareFileSystem", nullptr},
    {{"zvf://", nullptr, nullptr}, "helper daemon", "CZvfFileSystem", nullptr},
    {{"ssh://", "scp://", "sftp://"}, "SFTP", "CSshFileSystem", nullptr},
    {{"ftp://", nullptr, nullptr}, "FTP", "CFtpFileSystem", nullptr},
    {{"http://", "https://", nullptr}, "WebDAV", "CWebdavFileSystem", nullptr},
    {{"swt://", "swts://", nullptr}, "OpenStack Swift", "COpenStackFileSystem", nullptr},
    {{"gdr://", nullptr, nullptr}, "Google Drive", "CGoogleDriveV2FileSystem", nullptr},
    {{"gcl://", nullptr, nullptr}, "Google Cloud Storage", "CGoogleCloudFileSystem", nullptr},
    {{"drp://", nullptr, nullptr}, "Dropbox", "CDropboxFileSystem", nullptr},
};

constexpr int kZvfRow = 1;

CTyCriticalSection& registryLock() {
  static CTyCriticalSection lock;
  return lock;
}

}  // namespace

bool registerFileSystemFactory(const char* scheme, TFileSystemMaker maker) {
  if (!scheme) return false;
  const TString wanted(scheme);
  CTyLockGuard guard(registryLock());
  for (SFactoryRow& row : g_rows) {
    for (const char* rowScheme : row.schemes) {
      if (rowScheme && wanted == rowScheme) {
        row.maker = maker;
        return true;
      }
    }
  }
  return false;
}

namespace {

// The row lookup on the text; a text of no row fails with the text itself.
CBaseFileSystem* makeForText(const TString& url, EErrorCode& status) {
  const SFactoryRow* matched = nullptr;
  TFileSystemMaker maker = nullptr;
  {
    CTyLockGuard guard(registryLock());
    for (const SFactoryRow& row : g_rows) {
      for (const char* scheme : row.schemes) {
        if (scheme && url.startsWith(scheme)) {
          matched = &row;
          break;
        }
      }
      if (matched) break;
    }
    if (matched) maker = matched->maker;
  }
  if (matched) {
    if (!maker) {
      status.setFailuref("cannot create file system for path %s: the %s back-end %s is not part of this program",
                         urlWithoutLogin(url).c_str(), matched->kind, matched->className);
      return new CNullFileSystem(status);
    }
    // The maker runs outside the lock: it may make file systems of its own.
    status.clear();
    return maker();
  }
  if (url.startsWith("/")) {
    status.clear();
    return new CLocalFileSystem();
  }
  status.setFailuref("cannot create file system for path %s", urlWithoutLogin(url).c_str());
  return new CNullFileSystem(status);
}

// Whether `text` is of a form some row serves, so a refusal of the parse speaks for it.
bool servedForm(const TString& text) { return text.startsWith("/") || !urlScheme(text).isEmpty(); }

}  // namespace

CBaseFileSystem* createFileSystem(const CStorageLocation& location, EErrorCode& status) {
  if (!location.isValid() && servedForm(location.text())) {
    status = location.parseStatus();
    return new CNullFileSystem(status);
  }
  return makeForText(location.text(), status);
}

CBaseFileSystem* createHelperDaemonClient() {
  TFileSystemMaker maker;
  {
    CTyLockGuard guard(registryLock());
    maker = g_rows[kZvfRow].maker;
  }
  return maker ? maker() : nullptr;
}
