// How the storage set-up turns the fields of its pages into a storage's URL, user name and password,
// and keeps the credentials page's address valid while the user types.
#include "app/shell/storagelocation.h"

#include <gtest/gtest.h>

#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(StorageLocation, ComposeJoinsAddressPortAndNameWithoutLogin) {
  const struct {
    const char* address;
    bool differentPort;
    int32_t port;
    const char* name;
    const char* url;
  } cases[] = {
      {"ftp://host/", false, 2121, "", "ftp://host"},
      {"ftp://host/backups", true, 2121, "mac/", "ftp://host:2121/backups/mac"},
      {"ftp://host", false, 21, "/", "ftp://host"},
      {"ftp://host/backups/", false, 21, "mac", "ftp://host/backups/mac"},
      {"ftp://host/backups/", false, 21, "", "ftp://host/backups/"},
      // The port field counts only while its box is on, whatever it shows.
      {"ssh://server/home", false, 2222, "", "ssh://server/home"},
      // A login typed into the address never reaches the URL; a mail address as user name included.
      {"ftp://user@server/x", false, 21, "", "ftp://server/x"},
      {"https://me@mail.example@dav.example/dav", true, 8443, "", "https://dav.example:8443/dav"},
      {"ssh://user:secret@server", false, 22, "b", "ssh://server/b"},
      // A Swift region stays in the server part.
      {"swts://identity.example'DFW/c", false, 443, "", "swts://identity.example'DFW/c"},
      {"swts://identity.example'DFW/c", true, 8443, "", "swts://identity.example:8443'DFW/c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(composeStorageUrl(c.address, c.differentPort, c.port, c.name), c.url) << c.address << " + " << c.name;
}

TEST(StorageLocation, EachKindTakesItsLocationFromItsOwnPage) {
  SStorageLocationFields fields;
  fields.localFolderPath = "/srv/backups";
  fields.usbPath = "/media/me/Drive";
  fields.storageAddress = "smb://bob@nas/share";
  fields.storageUserName = "bob";
  fields.storagePassword = "share secret";
  fields.enterCredentialAddress = "ssh://admin@server/data";
  fields.enterCredentialUsername = "admin";
  fields.enterCredentialPassword = "ssh secret";
  fields.port = 2222;  // the box is off
  fields.createStorageName = "mac";

  const struct {
    int32_t kind;
    bool usePrivateKey;
    const char* key;
    const char* url;
    const char* user;
    const char* password;
  } cases[] = {
      {0, false, "", "/srv/backups", "caller", "caller"},
      {1, false, "", "/media/me/Drive", "caller", "caller"},
      {4, false, "", "smb://nas/share", "bob", "share secret"},
      {5, false, "", "ssh://server/data/mac", "admin", "ssh secret"},
      {5, true, "/home/me/.ssh/id_ed25519", "ssh://server/data/mac", "admin", "usekey:///home/me/.ssh/id_ed25519"},
      {5, true, "", "ssh://server/data/mac", "admin", "usekey://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    fields.protocolIndex = c.kind;
    fields.usePrivateKey = c.usePrivateKey;
    fields.enterCredentialKey = c.key;
    TString url, user("caller"), password("caller");
    currentLocation(fields, url, user, password);
    EXPECT_EQ(url, c.url);
    EXPECT_EQ(user, c.user);
    EXPECT_EQ(password, c.password);
  }
}

// The credentials page after one typed change: the kind, the secured box, the valid address before,
// what the field holds, and what the field and the valid address hold after.
TEST(StorageLocation, ValidateAddressKeepsTheKindsDefaultUrlInFront) {
  const struct {
    const char* what;
    int32_t kind;
    bool secured;
    const char* validBefore;
    const char* typed;
    const char* field;
    const char* validAfter;
    bool replaced;
  } cases[] = {
      {"FTP: typing behind the scheme", 6, true, "ftp://", "ftp://host/backups", "ftp://host/backups",
       "ftp://host/backups", false},
      {"FTP: the scheme cannot be deleted", 6, true, "ftp://host", "ft://host", "ftp://host", "ftp://host", true},
      {"FTP: all of it deleted", 6, true, "ftp://h", "", "ftp://h", "ftp://h", true},
      {"FTP: first check of an empty field", 6, true, "", "", "ftp://", "ftp://", true},
      {"WebDAV: the box switched off", 7, false, "https://host/dav", "https://host/dav", "http://host/dav",
       "http://host/dav", true},
      {"WebDAV: the box switched on again", 7, true, "http://host/dav", "http://host/dav", "https://host/dav",
       "https://host/dav", true},
      {"Swift: the region survives the switch", 9, false, "swts://keystone.example'RegionOne/c",
       "swts://keystone.example'RegionOne/c", "swt://keystone.example'RegionOne/c",
       "swt://keystone.example'RegionOne/c", true},
      {"Swift: a login typed in is left out when rebuilt", 9, true, "swt://u@k.example/c", "swt://u@k.example/c",
       "swts://k.example/c", "swts://k.example/c", true},
      {"Box: folders behind the preset's address", 12, false, "https://dav.box.com/dav", "https://dav.box.com/dav/mac",
       "https://dav.box.com/dav/mac", "https://dav.box.com/dav/mac", false},
      {"Box: the preset's path cannot be shortened", 12, false, "https://dav.box.com/dav", "https://dav.box.com/da",
       "https://dav.box.com/dav", "https://dav.box.com/dav", true},
      {"local kind: anything goes", 0, true, "", "whatever", "whatever", "whatever", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SStorageLocationFields fields;
    fields.protocolIndex = c.kind;
    fields.secured = c.secured;
    fields.enterCredentialValidAddress = c.validBefore;
    fields.enterCredentialAddress = c.typed;
    EXPECT_EQ(textChanged(fields, ELocationField::enterCredentialAddress),
              c.replaced ? ELocationChange::enterCredentialAddress : ELocationChange::nothing);
    EXPECT_EQ(fields.enterCredentialAddress, c.field);
    EXPECT_EQ(fields.enterCredentialValidAddress, c.validAfter);
  }
}

TEST(StorageLocation, TheCloudAddressCannotLeaveTheProvidersHost) {
  SStorageLocationFields fields;
  fields.protocolIndex = 2;
  fields.enterCredentialAddress = "";
  validateAddress(fields);  // the page's first check puts the default URL in
  const TString start = fields.enterCredentialAddress;
  ASSERT_TRUE(start.startsWith("gdr://")) << start.c_str();
  fields.enterCredentialAddress = start + "/Backups";
  EXPECT_FALSE(validateAddress(fields));
  fields.enterCredentialAddress = "gdr://elsewhere.example/Backups";
  EXPECT_TRUE(validateAddress(fields));
  EXPECT_EQ(fields.enterCredentialAddress, start + "/Backups");
}

TEST(StorageLocation, OkFollowsTheShareAndLocalFolderRules) {
  testsupport::CTempFolder folder;
  const struct {
    ELocationField field;
    const char* text;
    bool ok;
  } cases[] = {
      {ELocationField::localFolderPath, "/", false},
      {ELocationField::localFolderPath, "//x", false},
      {ELocationField::localFolderPath, "Backups", false},
      {ELocationField::localFolderPath, "", false},
      {ELocationField::localFolderPath, "/Volumes/Backup", true},
      {ELocationField::localFolderPath, folder.path().c_str(), true},
      {ELocationField::storageAddress, "smb://nas/backup", true},
      {ELocationField::storageAddress, "afp://mac/share", true},
      {ELocationField::storageAddress, "http://nas/backup", false},
      {ELocationField::storageAddress, "", false},
      {ELocationField::storageAddress, "nas/backup", false},
      {ELocationField::storageAddress, "SMB://nas/backup", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SStorageLocationFields fields;
    fields.okEnabled = !c.ok;
    if (c.field == ELocationField::localFolderPath)
      fields.localFolderPath = c.text;
    else
      fields.storageAddress = c.text;
    EXPECT_EQ(textChanged(fields, c.field), ELocationChange::okEnabled);
    EXPECT_EQ(fields.okEnabled, c.ok);
  }
  // The share's user name and password fields judge the address too.
  SStorageLocationFields fields;
  fields.storageAddress = "smb://nas/backup";
  EXPECT_EQ(textChanged(fields, ELocationField::storagePassword), ELocationChange::okEnabled);
  EXPECT_TRUE(fields.okEnabled);
  fields.storageAddress = "ftp://nas/backup";
  EXPECT_EQ(textChanged(fields, ELocationField::storageUserName), ELocationChange::okEnabled);
  EXPECT_FALSE(fields.okEnabled);
}

TEST(StorageLocation, ANewNameComposesTheNewStoragesUrlAndOtherFieldsChangeNothing) {
  SStorageLocationFields fields;
  fields.protocolIndex = 6;
  fields.enterCredentialAddress = "ftp://user@host/backups";
  fields.port = 2121;
  fields.createStorageName = "mac/";
  EXPECT_EQ(textChanged(fields, ELocationField::createStorageName), ELocationChange::createStorageURL);
  EXPECT_EQ(fields.createStorageURL, "ftp://host/backups/mac");
  fields.differentPort = true;
  textChanged(fields, ELocationField::createStorageName);
  EXPECT_EQ(fields.createStorageURL, "ftp://host:2121/backups/mac");

  const SStorageLocationFields before = fields;
  fields.enterCredentialAddress = "garbage";
  EXPECT_EQ(textChanged(fields, ELocationField::other), ELocationChange::nothing);
  EXPECT_EQ(fields.enterCredentialAddress, "garbage");
  EXPECT_EQ(fields.createStorageURL, before.createStorageURL);
  EXPECT_EQ(fields.okEnabled, before.okEnabled);
}

}  // namespace
