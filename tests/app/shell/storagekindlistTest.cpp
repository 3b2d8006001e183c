// The thirteen rows of the storage set-up's protocol list, and the browser sign-in's consent address.
#include "app/shell/storagekindlist.h"

#include <gtest/gtest.h>

#include "app/services/storagekinds.h"
#include "filesystem/CBaseFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CStorageLocation.h"
#include "foundation/EErrorCode.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

using namespace storagekindlist;

namespace {

struct SKindRow {
  int32_t index;
  const char* title;
  const char* icon;
  const char* description;
  const char* plainUrl;    // exact, or the scheme when `urlIsScheme`
  const char* securedUrl;
  bool urlIsScheme;        // the row's URL goes on with the provider's host
  int32_t port;
};

const SKindRow kRows[] = {
    {0, "Local folder", "local.png", "Set up a local folder to use as backup storage", "", "", false, 80},
    {1, "Bootable backup - External USB/Firewire(flash) drive", "external_drive.png",
     "Set up an external USB or firewire drive to use as backup storage", "", "", false, 80},
    {2, "Google Drive. (If you don't have your own server, select this option)", "google_drive.png",
     "Back up to a Google Drive.", "gdr://", "gdr://", true, 443},
    {3, "Dropbox. (If you don't have your own server, select this option)", "drop_box.png", "Backup to a Dropbox.",
     "drp://", "drp://", true, 443},
    {4, "Windows/Apple Local Area Network", "external_afpsmb.png",
     "Back up to a Windows share or an OS X share via SMB or AFP", "", "", false, 80},
    {5, "SSH/SCP", "external_sftp.png", "Back up to a remote server using the SSH File Transfer Protocol (SFTP)",
     "ssh://", "ssh://", false, 22},
    {6, "FTP", "external_ftp.png", "Back up to a remote server using the File Transfer Protocol (FTP)", "ftp://",
     "ftp://", false, 21},
    {7, "WebDav", "external_webdav.png", "Back up to a remote server using WebDav (HTTP)", "http://", "https://",
     false, 443},
    {8, "Google Cloud Storage. ", "google_cloud.png", "Backup to a Google Cloud Storage.", "gcl://", "gcl://", true,
     443},
    {9, "Swift", "external_openstack.png", "Back up to a remote server using Open Stack (SWIFT)", "swt://", "swts://",
     false, 443},
    // The presets give their own URL whatever the secured box says: a DreamHost account is "swts://"
    // even with the box off.
    {10, "Rackspace", "rackspace.png", "OpenStack Swift cloud provider", "swts://", "swts://", true, 443},
    {11, "DreamHost", "dreamhost.png", "OpenStack Swift cloud provider", "swts://", "swts://", true, 443},
    {12, "Box", "boxcom.png", "WebDav cloud provider", "https://", "https://", true, 443},
};

TEST(StorageKindList, EveryRowHasItsTitleImageDescriptionUrlsAndPort) {
  ASSERT_EQ(sizeof kRows / sizeof kRows[0], static_cast<size_t>(kStorageKindCount));
  for (const SKindRow& row : kRows) {
    SCOPED_TRACE(row.index);
    EXPECT_EQ(protocolTitle(row.index), row.title);
    EXPECT_EQ(protocolIcon(row.index), row.icon);
    EXPECT_EQ(protocolDescription(row.index), row.description);
    EXPECT_EQ(protocolDefaultPort(row.index), row.port);
    const TString plain = protocolDefaultUrl(row.index, false);
    const TString secured = protocolDefaultUrl(row.index, true);
    if (row.urlIsScheme) {
      EXPECT_TRUE(plain.startsWith(row.plainUrl)) << plain.c_str();
      EXPECT_GT(plain.length(), TString(row.plainUrl).length()) << "the provider's host follows the scheme";
      EXPECT_EQ(secured, plain);
    } else {
      EXPECT_EQ(plain, row.plainUrl);
      EXPECT_EQ(secured, row.securedUrl);
    }
  }
  // Google Drive and Google Cloud Storage talk to the same API host.
  EXPECT_EQ(protocolDefaultUrl(2, true).mid(6, 100), protocolDefaultUrl(8, true).mid(6, 100));
  EXPECT_TRUE(protocolDefaultUrl(12, true).endsWith("/dav"));
}

TEST(StorageKindList, OnlyTheBrowserSignInSchemesHaveAnOAuthKind) {
  const struct {
    const char* url;
    int32_t kind;
  } cases[] = {
      {"gdr://www.googleapis.com/Backups", 2}, {"drp://api.dropboxapi.com", 3}, {"gcl://www.googleapis.com/b", 8},
      {"swts://identity.example/x", 0},         {"/Users/me/Backups", 0},       {"", 0},
      {"GDR://host", 0},                        {"xgdr://host", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(protocolIndexForOAuthUrl(c.url), c.kind) << c.url;
}

// The back-ends as the program registers them, in a redirected system (the sockets' set-up installs
// its certificate file there); every scheme is unregistered again afterwards, so the suite's other
// tests see the factory as they found it.
class StorageKindListSignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    EErrorCode status;
    registerStorageKinds(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  void TearDown() override {
    for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
      registerFileSystemFactory(scheme, nullptr);
  }
  testsupport::CRedirectedSystem m_system;
};

TEST_F(StorageKindListSignIn, EveryDefaultUrlReachesARegisteredBackEnd) {
  for (int32_t index = 0; index < kStorageKindCount; ++index) {
    for (const bool secured : {false, true}) {
      const TString url = protocolDefaultUrl(index, secured);
      if (url.isEmpty()) continue;  // the local, drive and share kinds take paths and typed addresses
      EErrorCode status;
      CBaseFileSystem* fileSystem = createFileSystem(CStorageLocation(url), status);
      EXPECT_TRUE(status.isSuccess()) << index << ": " << status.m_message.c_str();
      EErrorCode ending;
      fileSystem->destroy(ending);
      delete fileSystem;
    }
  }
}

TEST_F(StorageKindListSignIn, TheCloudKindsGiveAConsentAddressOthersRefuseAndKeepTheAddress) {
  for (const int32_t index : {2, 3, 8}) {
    TString consent, message;
    EXPECT_TRUE(requestOAuth2Url(index, consent, message)) << index << ": " << message.c_str();
    EXPECT_TRUE(consent.startsWith("https://")) << consent.c_str();
    EXPECT_NE(consent.find("response_type=code"), -1) << consent.c_str();
    EXPECT_NE(consent.find("client_id="), -1) << consent.c_str();
  }
  for (const int32_t index : {5, 6, 7, 9, 10, 12}) {
    TString consent("kept"), message;
    EXPECT_FALSE(requestOAuth2Url(index, consent, message)) << index;
    EXPECT_EQ(message, "oauth2Request, operation is not supported") << index;
    EXPECT_EQ(consent, "kept");
  }
  // A kind without a default URL has no back-end to ask: the factory's own refusal.
  TString consent("kept"), message;
  EXPECT_FALSE(requestOAuth2Url(0, consent, message));
  EXPECT_TRUE(message.startsWith("cannot create file system for path")) << message.c_str();
  EXPECT_EQ(consent, "kept");
}

TEST(StorageKindList, ABackEndLeftOutOfTheProgramIsTheFactorysMessage) {
  registerFileSystemFactory("gdr://", nullptr);
  TString consent("kept"), message;
  EXPECT_FALSE(requestOAuth2Url(2, consent, message));
  EXPECT_NE(message.find("is not part of this program"), -1) << message.c_str();
  EXPECT_EQ(consent, "kept");
}

}  // namespace
