#include "app/setup/jobsetup.h"

#include <gtest/gtest.h>

#include <string>

#include "filesystem/createFileSystem.h"
#include "storage/servers/CFtpFileSystem.h"
#include "storage/servers/CSshFileSystem.h"

// The storage a user types becomes the location the program reads: a folder or a URL of a kind a
// registered back-end serves, the user name moved out of it, never a password inside it.
TEST(JobSetupTest, StorageLocationsAreReadAsTheProgramReadsThem) {
  registerFtpFileSystem();
  registerSshFileSystem();
  registerFileSystemFactory("gdr://", nullptr);
  struct SCase {
    const char* typed;
    const char* user;      // m_user before
    const char* location;  // m_storage after, or null for a failure
    const char* userAfter;
    const char* message;   // a part of the failure's message
  };
  const SCase cases[] = {
      {"/var/backups/", "", "/var/backups", "", nullptr},
      {"backups", "", nullptr, "", "absolute path or a URL"},
      {"ftp://127.0.0.1:2121/storage/", "", "ftp://127.0.0.1:2121/storage", "", nullptr},
      {"sftp://anna@127.0.0.1:22/", "", "sftp://127.0.0.1:22", "anna", nullptr},
      {"ftp://anna@host/b", "anna", "ftp://host/b", "anna", nullptr},
      {"ftp://anna@host/b", "bert", nullptr, "bert", "names the user anna"},
      {"ftp://anna:s3cret@host/b", "", nullptr, "", "holds a password"},
      {"ftp:///b", "", nullptr, "", "names no server"},
      {"gdr://www.googleapis.com/Tessaly", "", nullptr, "", "not part of this program"},
      {"Ftp://host/b", "", nullptr, "", "absolute path or a URL"},
  };
  for (const SCase& each : cases) {
    SJobSetup setup;
    setup.m_name = TString("Job");
    setup.m_storage = TString(each.typed);
    setup.m_user = TString(each.user);
    EErrorCode status;
    prepareStorageLocation(setup, status);
    const std::string message = status.m_message.c_str();
    if (each.location) {
      EXPECT_TRUE(status.isSuccess()) << each.typed << ": " << message;
      EXPECT_STREQ(each.location, setup.m_storage.c_str()) << each.typed;
    } else {
      EXPECT_TRUE(status.isFailure()) << each.typed;
      EXPECT_NE(std::string::npos, message.find(each.message)) << each.typed << ": " << message;
      EXPECT_STREQ(each.typed, setup.m_storage.c_str()) << "a failure changes nothing";
      EXPECT_EQ(std::string::npos, message.find("s3cret")) << message;
    }
    EXPECT_STREQ(each.userAfter, setup.m_user.c_str()) << each.typed;
  }
  for (const char* scheme : {"ftp://", "ssh://"}) registerFileSystemFactory(scheme, nullptr);
}
