#include "engine/controller/storagekinds.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/removablemedia.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace {

using testsupport::CRedirectedSystem;
using testsupport::CTmpfsMount;

struct SKindRow {
  const char* title;
  const char* icon;
  const char* description;
  const char* plainUrl;
  const char* securedUrl;
  int32_t port;
};

TEST(StorageKinds, TheTenBuiltInKinds) {
  const SKindRow rows[kBuiltInStorageKinds] = {
      {"Local folder", "local.png", "Set up a local folder to use as backup storage", "", "", 80},
      {"Bootable backup - External USB/Firewire(flash) drive", "external_drive.png",
       "Set up an external USB or firewire drive to use as backup storage", "", "", 80},
      {"Google Drive. (If you don't have your own server, select this option)", "google_drive.png",
       "Back up to a Google Drive.", "gdr://www.googleapis.com", "gdr://www.googleapis.com", 443},
      {"Dropbox. (If you don't have your own server, select this option)", "drop_box.png", "Backup to a Dropbox.",
       "drp://api.dropboxapi.com", "drp://api.dropboxapi.com", 443},
      {"Windows/Apple Local Area Network", "external_afpsmb.png",
       "Back up to a Windows share or an OS X share via SMB or AFP", "", "", 80},
      {"SSH/SCP", "external_sftp.png", "Back up to a remote server using the SSH File Transfer Protocol (SFTP)",
       "ssh://", "ssh://", 22},
      {"FTP", "external_ftp.png", "Back up to a remote server using the File Transfer Protocol (FTP)", "ftp://",
       "ftp://", 21},
      {"WebDav", "external_webdav.png", "Back up to a remote server using WebDav (HTTP)", "http://", "https://",
       443},
      {"Google Cloud Storage. ", "google_cloud.png", "Backup to a Google Cloud Storage.",
       "gcl://www.googleapis.com", "gcl://www.googleapis.com", 443},
      {"Swift", "external_openstack.png", "Back up to a remote server using Open Stack (SWIFT)", "swt://",
       "swts://", 443},
  };
  for (int32_t index = 0; index < kBuiltInStorageKinds; ++index) {
    const SKindRow& row = rows[index];
    EXPECT_STREQ(protocolTitle(index).c_str(), row.title) << index;
    EXPECT_STREQ(protocolIcon(index).c_str(), row.icon) << index;
    EXPECT_STREQ(protocolDescription(index).c_str(), row.description) << index;
    EXPECT_STREQ(protocolDefaultUrl(index, false).c_str(), row.plainUrl) << index;
    EXPECT_STREQ(protocolDefaultUrl(index, true).c_str(), row.securedUrl) << index;
    EXPECT_EQ(protocolDefaultPort[index], row.port) << index;
  }
  // Google Drive and Google Cloud Storage share the API host.
  EXPECT_STREQ(protocolDefaultUrl(2, true).mid(6, 100).c_str(), protocolDefaultUrl(8, true).mid(6, 100).c_str());
  // No other index is a built-in kind: every lookup answers empty.
  for (int32_t index : {-1, 10, 11, 12, 13, 1000}) {
    EXPECT_TRUE(protocolTitle(index).isEmpty()) << index;
    EXPECT_TRUE(protocolIcon(index).isEmpty()) << index;
    EXPECT_TRUE(protocolDescription(index).isEmpty()) << index;
    EXPECT_TRUE(protocolDefaultUrl(index, false).isEmpty()) << index;
    EXPECT_TRUE(protocolDefaultUrl(index, true).isEmpty()) << index;
  }
}

struct SNameCase {
  const char* url;
  const char* name;
};

TEST(StorageKinds, DisplayNamesOfStorageUrls) {
  const SNameCase cases[] = {
      {"gdr://www.googleapis.com/Backups/mac", "Google Drive - mac"},
      {"gdr://www.googleapis.com", "Google Drive - www.googleapis.com"},
      {"drp://api.dropboxapi.com/Backups/mac", "Dropbox - mac"},
      {"gcl://www.googleapis.com/bucket/mac", "Google Cloud Files - mac"},
      {"swts://identity.example'DFW/container/mac", "Open Stack Swift - identity.example'DFW - mac"},
      {"swt://me@swift.example:8080/container/mac", "Open Stack Swift - swift.example:8080 - mac"},
      {"https://dav.example/dav/mac", "WebDav - dav.example - mac"},
      {"http://me@dav.example:8080/mac", "WebDav - dav.example:8080 - mac"},
      {"ftp://S/backups/", "FTP - S - "},
      {"ftp://u:p@host:2121/backups/mac", "FTP - host:2121 - mac"},
      {"ssh://host/home/me/mac", "SSH - host - mac"},
      {"scp://me@host/mac", "SSH - host - mac"},
      // The SSH back-end's own scheme names an SSH storage too.
      {"sftp://anna@host:22/backups/", "SSH - host:22 - "},
      {"sftp://host/home/me/mac", "SSH - host - mac"},
      // Every other scheme takes the local rule.
      {"smb://nas/share/Backups", "Local - Backups"},
      {"afp://nas/share", "Local - share"},
      {"zvf://host/Volumes/Data", "Local - Data"},
      {"Backups", "Local - Backups"},
      {"", "Local - "},
      {"/", "Local - "},
      {"/volume/with <tags> & 100%s", "Local - with <tags> & 100%s"},
  };
  CRedirectedSystem redirect;
  for (const SNameCase& c : cases) EXPECT_STREQ(storageDisplayName(TString(c.url)).c_str(), c.name) << c.url;
}

// Makes a folder and its missing parents.
void makeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

// A tmpfs mounted on a fresh folder inside `parent` (TMPDIR points there while it is made).
std::unique_ptr<CTmpfsMount> mountIn(const std::string& parent) {
  makeFolders(parent);
  const char* old = getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", parent.c_str(), 1);
  auto mount = std::make_unique<CTmpfsMount>();
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
  return mount;
}

std::string lastOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(StorageKinds, LocalPathsAndMountedVolumes) {
  CRedirectedSystem redirect;
  const std::vector<std::string> roots = platform::removableVolumeRoots();
  ASSERT_EQ(roots.size(), 3u);
  for (const std::string& root : roots) makeFolders(root);

  const std::string home = redirect.home();
  makeFolders(home + "/Backups");
  makeFolders(roots[2] + "/Plain/Macs");
  ASSERT_TRUE(testsupport::writeFileBytes(roots[2] + "/file", "x"));
  struct {
    const char* what;
    std::string path;
    const char* name;
  } plain[] = {
      {"a folder of the home", home + "/Backups", "Local - Backups"},
      {"a path ending in a slash", home + "/Backups/", "Local - "},
      {"a folder under a volume root on the root's own device", roots[2] + "/Plain", "Local - Plain"},
      {"deeper in it", roots[2] + "/Plain/Macs", "Local - Macs"},
      {"a missing path under a volume root", roots[2] + "/Gone", "Local - Gone"},
      {"a path below a file", roots[2] + "/file/x", "Local - x"},
      {"a volume root itself", roots[2], "Local - mnt"},
  };
  for (const auto& c : plain) EXPECT_STREQ(storageDisplayName(TString(c.path.c_str())).c_str(), c.name) << c.what;

  // "Drive - ": a volume mounted below each root.
  for (const std::string& root : roots) {
    std::unique_ptr<CTmpfsMount> volume = mountIn(root);
    if (!volume->mounted()) GTEST_SKIP() << volume->reason();
    const std::string name = lastOf(volume->path());
    makeFolders(volume->path() + "/Macs/mine");
    struct {
      std::string path;
      std::string expected;
    } cases[] = {
        {volume->path(), "Drive - " + name},
        {volume->path() + "/", "Drive - " + name},
        {volume->path() + "/Macs", "Drive - " + name + ", Macs"},
        {volume->path() + "/Macs/mine", "Drive - " + name + ", mine"},
        {volume->path() + "/Macs/mine/", "Drive - " + name},  // the leaf is the empty text behind the last "/"
        {volume->path() + "/Missing", "Local - Missing"},
    };
    for (const auto& c : cases) EXPECT_EQ(storageDisplayName(TString(c.path.c_str())).c_str(), c.expected) << c.path;

    // A path that cannot be examined (its folder closed to the account) is "Local - ".
    std::string unexamined;
    ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
    ASSERT_TRUE(testsupport::runAsNobody(
        [&] { unexamined = storageDisplayName(TString(volume->path().c_str())).c_str(); }));
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    EXPECT_EQ(unexamined, "Local - " + name);
  }

  // A volume mounted anywhere else is a local folder.
  CTmpfsMount elsewhere;
  ASSERT_TRUE(elsewhere.mounted()) << elsewhere.reason();
  EXPECT_EQ(storageDisplayName(TString(elsewhere.path().c_str())).c_str(), "Local - " + lastOf(elsewhere.path()));
}

TEST(StorageKinds, AVolumeRootOnItsOwnDeviceJudgesByThatDevice) {
  // Like /run/media/<user>, which lies on the /run tmpfs: a folder there is on another device than
  // "/" but is no volume of its own.
  CRedirectedSystem redirect;
  CTmpfsMount system;
  if (!system.mounted()) GTEST_SKIP() << system.reason();
  setenv("TESSALY_ROOT", system.path().c_str(), 1);
  const std::vector<std::string> roots = platform::removableVolumeRoots();
  ASSERT_EQ(roots.size(), 3u);
  for (const std::string& root : roots) makeFolders(root + "/Plain");
  for (const std::string& root : roots)
    EXPECT_STREQ(storageDisplayName(TString((root + "/Plain").c_str())).c_str(), "Local - Plain") << root;
  std::unique_ptr<CTmpfsMount> volume = mountIn(roots[1]);
  ASSERT_TRUE(volume->mounted()) << volume->reason();
  EXPECT_EQ(storageDisplayName(TString(volume->path().c_str())).c_str(), "Drive - " + lastOf(volume->path()));
}

}  // namespace
