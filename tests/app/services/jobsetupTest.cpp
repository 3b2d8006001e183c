#include "app/setup/jobsetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <string>
#include <vector>

#include "app/services/CHeadlessApplication.h"
#include "filesystem/createFileSystem.h"
#include "storage/servers/ftp/CFtpFileSystem.h"
#include "storage/servers/sftp/CSshFileSystem.h"
#include "tests/support/TempFolder.h"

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
      // Forms the location parser refuses fail with its reason, the login left out.
      {"ftp://anna:s3cret@host:0/b", "", nullptr, "", "its port is not a number from 1 to 65535"},
      {"sftp://host/b/../../etc", "", nullptr, "", "its path holds a \"..\" component"},
      {"ftp://anna:s3cret@e@host/b", "", nullptr, "", "its host holds an \"@\""},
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

// A storage typed through a link is the folder the link names, also when the storage folder itself is
// still to be made below a linked folder: a backup flushes the storage's folders without following links.
TEST(JobSetupTest, AStoragePathThroughALinkIsResolvedAtSetUp) {
  testsupport::CTempFolder root;
  ASSERT_EQ(0, ::mkdir((root.path() + "/disk").c_str(), 0700));
  char resolved[PATH_MAX];
  ASSERT_NE(nullptr, ::realpath((root.path() + "/disk").c_str(), resolved));
  const std::string real = resolved;
  ASSERT_EQ(0, ::symlink(real.c_str(), (root.path() + "/link").c_str()));
  struct SCase {
    std::string typed;
    std::string location;
  } cases[] = {
      {root.path() + "/link", real},
      {root.path() + "/link/", real},
      {root.path() + "/link/new/deeper", real + "/new/deeper"},
      {root.path() + "/disk/new", real + "/new"},
  };
  for (const SCase& each : cases) {
    SJobSetup setup;
    setup.m_name = TString("Job");
    setup.m_storage = TString(each.typed.c_str());
    EErrorCode status;
    prepareStorageLocation(setup, status);
    ASSERT_TRUE(status.isSuccess()) << each.typed << ": " << status.m_message.c_str();
    EXPECT_EQ(each.location, setup.m_storage.c_str()) << each.typed;
  }
}

namespace {

bool parse(std::vector<const char*> arguments, SJobSetup& setup, std::string& error) {
  arguments.insert(arguments.begin(), "tessaly-setup");
  TString key;
  bool withKey = false;
  return parseJobSetup(static_cast<int>(arguments.size()), arguments.data(), setup, key, withKey, error);
}

}  // namespace

TEST(jobsetup, OptionsAreReadAndWrongOnesRefusedWithTheirReason) {
  SJobSetup setup;
  std::string error;
  ASSERT_TRUE(parse({"--source", "/s", "--storage", "/b", "--threads", "7"}, setup, error)) << error;
  EXPECT_STREQ("Sample", setup.m_name.c_str());
  EXPECT_STREQ("/s", setup.m_source.c_str());
  EXPECT_STREQ("/b", setup.m_storage.c_str());
  EXPECT_EQ(7, setup.m_threads);
  EXPECT_FALSE(setup.m_zipPacks);
  SJobSetup zipped;
  ASSERT_TRUE(parse({"--source", "/s", "--storage", "/b", "--zip-packs", "yes"}, zipped, error)) << error;
  EXPECT_TRUE(zipped.m_zipPacks);

  struct SCase {
    std::vector<const char*> arguments;
    const char* reason;
  };
  const SCase cases[] = {
      {{"--source", "/s", "--storage", "/b", "--threads", "abc"}, "--threads takes a whole number"},
      {{"--source", "/s", "--storage", "/b", "--threads", "4x"}, "--threads takes a whole number"},
      {{"--source", "/s", "--storage", "/b", "--threads", "0"}, "--threads takes a whole number"},
      {{"--source", "/s", "--storage", "/b", "--threads"}, "option --threads needs a value"},
      {{"--source", "/s", "--storage", "/b", "--zip-packs", "on"}, "--zip-packs takes yes or no"},
      {{"--source", "/s", "--storage"}, "option --storage needs a value"},
      {{"--name", "", "--source", "/s", "--storage", "/b"}, "option --name needs a value"},
      {{"--source", "/s", "--storage", "/b", "--verbose", "1"}, "unknown option --verbose"},
      {{"--source", "/s"}, "both --source and --storage are needed"},
  };
  for (const SCase& item : cases) {
    SCOPED_TRACE(item.reason);
    SJobSetup refused;
    EXPECT_FALSE(parse(item.arguments, refused, error));
    EXPECT_NE(std::string::npos, error.find(item.reason)) << error;
  }
}

// A source that is not there, or not a folder, is refused before the job list is touched.
TEST(jobsetup, ASourceThatIsMissingOrNoFolderIsRefused) {
  testsupport::CRedirectedSystem system;
  testsupport::CTempFolder work;
  ASSERT_TRUE(testsupport::writeFileBytes(work.sub("file"), "x"));
  const std::pair<std::string, const char*> cases[] = {{work.sub("gone"), "does not exist"},
                                                       {work.sub("file"), "is not a folder"}};
  for (const auto& [source, reason] : cases) {
    SJobSetup setup;
    setup.m_name = TString("Job");
    setup.m_source = TString(source.c_str());
    setup.m_storage = TString(work.sub("storage").c_str());
    CHeadlessApplication keychain;
    EErrorCode status;
    setUpJob(setup, keychain, status);
    ASSERT_TRUE(status.isFailure());
    EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("source folder " + source + " " + reason))
        << status.m_message.c_str();
    struct stat info;
    EXPECT_NE(0, ::stat(work.sub("storage").c_str(), &info));
  }
}

// With the creation mask 022, the storage folders the set-up makes (the folders on the way, the storage
// and its ".computer") are 0700, with no warning; a storage folder that was there already and that
// other accounts may enter gets the warning, and its mode is left to its owner.
TEST(jobsetup, StorageFoldersAreMadeForTheOwnerAloneAndAnOpenOneIsNamed) {
  testsupport::CRedirectedSystem system;
  testsupport::CTempFolder work;
  const std::string open = work.sub("open");
  ASSERT_EQ(0, ::mkdir(open.c_str(), 0755));
  ASSERT_EQ(0, ::chmod(open.c_str(), 0755));
  auto modeOf = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : ~0u;
  };
  struct SCase {
    std::string storage;
    std::vector<std::string> made;
    std::string warning;
  };
  const SCase cases[] = {
      {work.sub("new/storage"), {work.sub("new"), work.sub("new/storage"), work.sub("new/storage/.computer")}, ""},
      {open, {open + "/.computer"},
       "backup storage " + open + " is open to other accounts (mode 0755): make it 0700 so that only its owner reads it"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.storage);
    SJobSetup setup;
    setup.m_name = TString("Job");
    setup.m_source = TString(work.path().c_str());
    setup.m_storage = TString(c.storage.c_str());
    CHeadlessApplication keychain;
    EErrorCode status;
    TString warning("unset");
    const mode_t mask = ::umask(022);
    setUpJob(setup, keychain, status, &warning);
    ::umask(mask);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(c.warning, std::string(warning.c_str()));
    for (const std::string& folder : c.made) EXPECT_EQ(0700u, modeOf(folder)) << folder;
  }
  EXPECT_EQ(0755u, modeOf(open));
}
