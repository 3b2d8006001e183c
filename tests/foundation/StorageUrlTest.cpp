#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "foundation/storageurl.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::text;

TEST(StorageUrl, Scheme) {
  const char* schemes[] = {"zvf://", "afp://", "smb://", "ftp://",  "ssh://",  "scp://",  "swt://",
                           "gdr://", "gcl://", "drp://", "sftp://", "http://", "swts://", "https://"};
  for (const char* scheme : schemes)
    EXPECT_EQ(text(urlScheme(TString((std::string(scheme) + "host/x").c_str()))), scheme);
  struct {
    const char* location;
    const char* expected;
  } cases[] = {
      {"SFTP://host", ""},  // case-sensitive
      {"swts://h", "swts://"},
      {"sftp://h", "sftp://"},
      {"//server/share", ""},
      {"/Volumes/Disk", ""},
      {"ftp:/host", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(text(urlScheme(TString(c.location))), c.expected) << c.location;
}

TEST(StorageUrl, PathAndServer) {
  struct {
    const char* location;
    const char* path;
    const char* server;
  } cases[] = {
      {"ftp://host", "", "host"},
      {"ftp://host/", "/", "host"},
      {"ftp://user:secret@host:2121/backups/mac", "/backups/mac", "host:2121"},
      {"ftp://a@b@c/x", "/x", "b@c"},
      {"https://host", "", "host"},
      {"https://host/dav/a", "/dav/a", "host"},
      {"sftp://me@h:22/x/y", "/x/y", "h:22"},
      {"swts://auth.example'tenant/c", "/c", "auth.example'tenant"},
      {"/Volumes/Disk/backup", "/Volumes/Disk/backup", "localhost"},
      {"//server/share/x", "/share/x", "server"},
      {"//server", "", "server"},
      {"SFTP://host/x", "SFTP://host/x", "localhost"},
      {"ftp://@/x", "/x", ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(text(urlPath(TString(c.location))), c.path) << c.location;
    EXPECT_EQ(text(urlServer(TString(c.location))), c.server) << c.location;
  }
}

TEST(StorageUrl, WithoutLogin) {
  const std::pair<const char*, const char*> cases[] = {
      {"ftp://user:secret@host:2121/backups/mac", "ftp://host:2121/backups/mac"},
      {"ftp://a@b@c/x", "ftp://b@c/x"},
      {"sftp://me@h", "sftp://h"},
      {"https://host/dav/a@b", "https://host/dav/a@b"},
      {"/Volumes/Disk/backup@1", "/Volumes/Disk/backup@1"},
  };
  for (auto& c : cases) EXPECT_EQ(text(urlWithoutLogin(TString(c.first))), c.second) << c.first;
}

TEST(StorageUrl, NormalizeStoragePathWithHome) {
  testsupport::CRedirectedSystem system;
  const std::string home = system.home();
  struct {
    const char* location;
    std::string expected;
    bool result;
  } cases[] = {
      {"~", home, true},
      {"~/", home, true},
      {"~/b", home + "/b", true},
      {"~/b/c/", home + "/b/c", true},
      {"~other/b", "~other/b", false},  // a user name is not expanded
      {"ftp://host/", "ftp://host", true},
      {"ftp://host/dir", "ftp://host/dir", true},
      {"/", "/", true},
      {"//", "/", true},
      {"/Volumes/Disk/", "/Volumes/Disk", true},
      {"relative/path", "relative/path", false},
      {"relative/", "relative", false},
      {"FTP://host", "FTP://host", false},
      {"", "", false},
  };
  for (auto& c : cases) {
    TString location(c.location);
    EXPECT_EQ(normalizeStoragePath(location), c.result) << c.location;
    EXPECT_EQ(text(location), c.expected) << c.location;
  }

  // A home folder of "/" itself gives "/" and "/b", not an empty text or "//b".
  setenv("HOME", "/", 1);
  TString root("~");
  EXPECT_TRUE(normalizeStoragePath(root));
  EXPECT_EQ(text(root), "/");
  TString below("~/b");
  EXPECT_TRUE(normalizeStoragePath(below));
  EXPECT_EQ(text(below), "/b");
}

TEST(StorageUrl, NormalizeStoragePathWithoutHomeUsesTheAccount) {
  testsupport::CRedirectedSystem system;  // restores HOME afterwards
  unsetenv("HOME");
  struct passwd* account = getpwuid(geteuid());
  if (!account || !account->pw_dir || account->pw_dir[0] != '/')
    GTEST_SKIP() << "this account has no home folder in the password database";
  std::string home = account->pw_dir;
  while (home.size() > 1 && home.back() == '/') home.pop_back();

  TString location("~/b");
  EXPECT_TRUE(normalizeStoragePath(location));
  EXPECT_EQ(text(location), (home == "/" ? "" : home) + "/b");
}

TEST(StorageUrl, TextAroundQuote) {
  struct {
    const char* text;
    const char* before;
    const char* after;
  } cases[] = {{"plain", "plain", ""}, {"a'b'c", "a", "b'c"}, {"'x", "", "x"}, {"x'", "x", ""}, {"", "", ""}};
  for (auto& c : cases) {
    EXPECT_EQ(text(textBeforeQuote(TString(c.text))), c.before) << c.text;
    EXPECT_EQ(text(textAfterQuote(TString(c.text))), c.after) << c.text;
  }
}
