#include <gtest/gtest.h>

#include <string>

#include "foundation/CStorageLocation.h"
#include "foundation/storageurl.h"
#include "tests/support/TStringText.h"

using testsupport::text;

namespace {

struct SLocationCase {
  const char* location;
  const char* scheme;
  const char* user;
  const char* host;
  uint16_t port;
  const char* region;
  const char* path;
  const char* withoutLogin;
};

// One form per kind of storage the program serves, and the server-part variants each kind writes.
const SLocationCase kForms[] = {
    {"/Volumes/Disk/backup", "", "", "", 0, "", "/Volumes/Disk/backup", "/Volumes/Disk/backup"},
    {"/", "", "", "", 0, "", "/", "/"},
    {"/tmp/a b/.hidden/x..y", "", "", "", 0, "", "/tmp/a b/.hidden/x..y", "/tmp/a b/.hidden/x..y"},
    {"zvf://127.0.0.2:4455/Volumes/Data", "zvf://", "", "127.0.0.2", 4455, "", "/Volumes/Data",
     "zvf://127.0.0.2:4455/Volumes/Data"},
    {"zvf://localhost", "zvf://", "", "localhost", 0, "", "", "zvf://localhost"},
    {"afp://mac/share", "afp://", "", "mac", 0, "", "/share", "afp://mac/share"},
    {"smb://user@127.0.0.1/pre x/sub", "smb://", "user", "127.0.0.1", 0, "", "/pre x/sub",
     "smb://127.0.0.1/pre x/sub"},
    {"smb:///share", "smb://", "", "", 0, "", "/share", "smb:///share"},
    {"smb://nas/share%20one", "smb://", "", "nas", 0, "", "/share%20one", "smb://nas/share%20one"},
    {"ftp://user:secret@host:2121/backups/mac", "ftp://", "user", "host", 2121, "", "/backups/mac",
     "ftp://host:2121/backups/mac"},
    {"ftp://host", "ftp://", "", "host", 0, "", "", "ftp://host"},
    {"ftp://host/", "ftp://", "", "host", 0, "", "/", "ftp://host/"},
    {"ftp://@/x", "ftp://", "", "", 0, "", "/x", "ftp:///x"},
    {"ssh://anna@host:22/backups", "ssh://", "anna", "host", 22, "", "/backups", "ssh://host:22/backups"},
    {"scp://host/b", "scp://", "", "host", 0, "", "/b", "scp://host/b"},
    {"sftp://me@[::1]:2222/x/y", "sftp://", "me", "::1", 2222, "", "/x/y", "sftp://[::1]:2222/x/y"},
    {"sftp://fe80::1/x", "sftp://", "", "fe80::1", 0, "", "/x", "sftp://fe80::1/x"},
    {"swt://u@k.example/c", "swt://", "u", "k.example", 0, "", "/c", "swt://k.example/c"},
    {"swts://identity.example:5000'DFW/c/x", "swts://", "", "identity.example", 5000, "DFW", "/c/x",
     "swts://identity.example:5000'DFW/c/x"},
    {"swts://a'b", "swts://", "", "a", 0, "b", "", "swts://a'b"},
    {"gdr://www.googleapis.com/Backups", "gdr://", "", "www.googleapis.com", 0, "", "/Backups",
     "gdr://www.googleapis.com/Backups"},
    {"gcl://h/fixed/list/b/d", "gcl://", "", "h", 0, "", "/fixed/list/b/d", "gcl://h/fixed/list/b/d"},
    {"drp://api.dropboxapi.com/Apps/x", "drp://", "", "api.dropboxapi.com", 0, "", "/Apps/x",
     "drp://api.dropboxapi.com/Apps/x"},
    {"http://host:8080/dav/a@b", "http://", "", "host", 8080, "", "/dav/a@b", "http://host:8080/dav/a@b"},
    {"https://u:p@host/dav", "https://", "u", "host", 0, "", "/dav", "https://host/dav"},
    {"//server/share/x", "", "", "server", 0, "", "/share/x", "//server/share/x"},
};

}  // namespace

// Every form keeps its text, splits into the right parts, and agrees with the text functions that
// every stored location was read with so far.
TEST(StorageLocation, EveryKindsFormSplitsAndKeepsItsText) {
  for (const SLocationCase& c : kForms) {
    SCOPED_TRACE(c.location);
    EErrorCode status;
    status.setFailure("left over");
    const CStorageLocation location = CStorageLocation::parse(TString(c.location), status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(location.isValid());
    EXPECT_TRUE(location.parseStatus().isSuccess());
    EXPECT_EQ(text(location.text()), c.location);
    EXPECT_EQ(text(location.scheme()), c.scheme);
    EXPECT_EQ(text(location.user()), c.user);
    EXPECT_EQ(text(location.host()), c.host);
    EXPECT_EQ(location.port(), c.port);
    EXPECT_EQ(text(location.region()), c.region);
    EXPECT_EQ(text(location.path()), c.path);
    EXPECT_EQ(text(location.withoutLogin()), c.withoutLogin);
    EXPECT_EQ(location.isLocal(), c.location[0] == '/' && c.location[1] != '/');

    const TString source(c.location);
    EXPECT_EQ(text(location.scheme()), text(urlScheme(source)));
    EXPECT_EQ(text(location.path()), text(urlPath(source)));
    EXPECT_EQ(text(location.server()), text(urlServer(source)));
    EXPECT_EQ(text(location.withoutLogin()), text(urlWithoutLogin(source)));
    EXPECT_EQ(text(location.region()), text(textAfterQuote(urlServer(source))));
    if (!location.isLocal()) {
      EXPECT_EQ(text(location.root() + location.path()), c.location);
    }

    // Made again from its own text, the value is the same.
    EXPECT_TRUE(CStorageLocation(location.text()) == location);
  }
  EXPECT_EQ(CStorageLocation(TString("ftp://h")).portOr(21), 21);
  EXPECT_EQ(CStorageLocation(TString("ftp://h:2121")).portOr(21), 2121);
}

// An item's path and server, split at the storage's root where the item lies below it, answer what
// urlPath and urlServer answer for every item text: below the root, the root itself, a name that only
// begins like the root, another server, a local path.
TEST(StorageLocation, ItemPathAndServerAgreeWithTheTextFunctions) {
  for (const SLocationCase& c : kForms) {
    const CStorageLocation location{TString(c.location)};
    ASSERT_TRUE(location.isValid()) << c.location;
    const TString items[] = {location.text(),
                             location.text() + "/a b/c.txt",
                             location.root(),
                             location.root() + "/",
                             location.root() + "x/y",
                             location.root() + "@other/y",
                             TString("ftp://other:21/x"),
                             TString("/Volumes/Disk/z"),
                             TString()};
    for (const TString& item : items) {
      SCOPED_TRACE(std::string(c.location) + " item " + text(item));
      EXPECT_EQ(text(location.itemPath(item)), text(urlPath(item)));
      EXPECT_EQ(text(location.itemServer(item)), text(urlServer(item)));
      EXPECT_EQ(text(location.itemTarget(item)), urlPath(item).isEmpty() ? "/" : text(urlPath(item)));
    }
  }
  const CStorageLocation none;
  EXPECT_EQ(text(none.itemPath(TString("sftp://h/p"))), "/p");
  EXPECT_EQ(text(none.itemServer(TString("sftp://u@h/p"))), "h");
}

// Hostile or broken texts are refused with a reason, never with the password, and keep their text.
TEST(StorageLocation, HostileFormsAreRefusedWithTheirReason) {
  const std::string withNul("ftp://host/a\0b", 14);
  const struct {
    std::string location;
    const char* reason;
  } cases[] = {
      {"", "empty"},
      {withNul, "control character"},
      {"ftp://host/a\nb", "control character"},
      {"/local/\x7f", "control character"},
      {"sftp://host\t/x", "control character"},
      {"relative/path", "neither an absolute path"},
      {"~/backups", "neither an absolute path"},
      {"SFTP://host/x", "neither an absolute path"},
      {"ftp:/host/x", "neither an absolute path"},
      {"ftp://host:0/x", "port"},
      {"ftp://host:65536/x", "port"},
      {"ftp://host:-1/x", "port"},
      {"ftp://host:0x15/x", "port"},
      {"ftp://host:/x", "port"},
      {"ftp://host:21abc/x", "port"},
      {"swts://id.example:99999'DFW/c", "port"},
      {"sftp://[::1]x/y", "follows its host"},
      {"sftp://[::1/y", "not closed"},
      {"ftp://user:secret@evil@host/x", "\"@\""},
      {"ftp://host/backups/../../etc", "\"..\""},
      {"ftp://host/..", "\"..\""},
      {"/Volumes/Disk/../../etc", "\"..\""},
  };
  for (const auto& c : cases) {
    const TString source = TString::fromBytes(c.location.data(), static_cast<int32_t>(c.location.size()));
    SCOPED_TRACE(c.location);
    EErrorCode status;
    const CStorageLocation location = CStorageLocation::parse(source, status);
    EXPECT_FALSE(location.isValid());
    EXPECT_FALSE(location.isLocal());
    EXPECT_TRUE(location.text().equalBytes(source));
    EXPECT_TRUE(location.host().isEmpty() && location.path().isEmpty() && location.scheme().isEmpty());
    ASSERT_TRUE(status.isFailure());
    EXPECT_TRUE(status.m_bNoRetry);
    const std::string message = status.m_message.c_str();
    EXPECT_NE(message.find("invalid storage location"), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    EXPECT_EQ(text(location.parseStatus().m_message), message);
  }
}
