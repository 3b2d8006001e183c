// The servers the tests and `make run` start keep their own files to themselves: the WebDAV server's
// password files and the share's folder are read by the server (or its account) alone.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>

#include "tests/storage/servers/ShareTestSupport.h"
#include "tests/support/ApacheServer.h"

namespace {

TEST(ServerFilesPrivacy, PasswordFilesAndTheShareAreClosedToOtherAccounts) {
  testsupport::ApacheServer web;
  std::string reason;
  if (!web.start(reason)) GTEST_SKIP() << "no apache2: " << reason;
  const std::string folder = web.folder().substr(0, web.folder().rfind('/'));
  for (const char* name : {"basic.passwd", "digest.passwd"}) {
    struct stat info {};
    ASSERT_EQ(0, ::stat((folder + "/" + name).c_str(), &info)) << name;
    EXPECT_EQ(0u, info.st_mode & 077) << name << " is open to other accounts: " << std::oct << (info.st_mode & 07777);
  }

  testsupport::SambaServer* share = sharetest::samba(reason);
  if (!share) GTEST_SKIP() << reason;
  struct stat info {};
  ASSERT_EQ(0, ::stat(share->shareFolder().c_str(), &info));
  EXPECT_EQ(0u, info.st_mode & 077) << std::oct << (info.st_mode & 07777);
  const passwd* owner = ::getpwnam(share->user().c_str());
  ASSERT_NE(nullptr, owner);
  EXPECT_EQ(owner->pw_uid, info.st_uid);
}

}  // namespace
