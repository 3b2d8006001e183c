/*
 * Drives the keychain file through real files in throwaway folders, then checks both what the
 * calls answer and what is left on disk. Generic entries go in by name with store and come back
 * with find, while internet records go through storeInternet and findInternet under a server and a
 * protocol. A lookup answers in two parts: the return value says whether an entry was found, and
 * status says whether the file could be used. The refusal tests rest on that difference, since a
 * missing entry gives false with success and a refused file gives false with failure.
 */
#include "app/services/CKeychainFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/services/CHeadlessApplication.h"
#include "tests/support/TempFolder.h"

using testsupport::CRedirectedSystem;
using testsupport::CTempFolder;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

namespace {

// Permission bits of the path itself, without the file type. lstat does not follow a link, so a
// link reports its own mode. A path that cannot be examined gives 0, which the tests use to show
// that a file is absent.
mode_t modeOf(const std::string& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 ? facts.st_mode & 07777 : 0;
}

// A password with every awkward byte a line format could trip on.
const std::string kPassword = std::string("se cret\n\tpa\0ss", 14);

}  // namespace

TEST(CKeychainFileTest, StoresOwnerOnlyEvenUnderAnOpenUmaskAndFindsEntries) {
  CTempFolder folder;
  // Building the object before its folders exist is fine here, as the test only needs path() from
  // it until the first store.
  CKeychainFile keychain(folder.sub("Library/Keychains/tessaly.keychain"));
  // A left-over of an interrupted store that others could read must not lend its mode to the new file.
  ASSERT_EQ(0, ::mkdir(folder.sub("Library").c_str(), 0700));
  ASSERT_EQ(0, ::mkdir(folder.sub("Library/Keychains").c_str(), 0700));
  ASSERT_TRUE(writeFileBytes(keychain.path() + ".new", "stale"));
  ASSERT_EQ(0, ::chmod((keychain.path() + ".new").c_str(), 0644));
  // With an empty mask nothing strips permission bits from a new file, so the 0600 expected below
  // has to come from the store itself. The mask belongs to the whole process, hence the old one is
  // put back.
  const mode_t old = ::umask(0);
  EErrorCode status;
  keychain.store("/storage/one", kPassword, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  keychain.store("/storage/two", "second", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A second store under the same name has to replace the first value, and the other entry has to
  // survive the rewrite.
  keychain.store("/storage/one", "replaced " + kPassword, status);
  ::umask(old);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(0600u, modeOf(keychain.path()));
  // A mode of 0 means that the ".new" file is gone, including the stale one planted above.
  EXPECT_EQ(0u, modeOf(keychain.path() + ".new"));

  std::string bytes;
  ASSERT_TRUE(readFileBytes(keychain.path(), bytes));
  EXPECT_EQ(std::string::npos, bytes.find("second"));  // kept hex-encoded
  std::string found;
  EXPECT_TRUE(keychain.find("/storage/one", found, status));
  EXPECT_EQ("replaced " + kPassword, found);
  EXPECT_TRUE(keychain.find("/storage/two", found, status));
  EXPECT_EQ("second", found);
  // An unknown name is an ordinary answer, not an error.
  EXPECT_FALSE(keychain.find("/storage/three", found, status));
  EXPECT_TRUE(status.isSuccess());
  // A keychain file that does not exist reads as one without entries.
  EXPECT_FALSE(CKeychainFile(folder.sub("missing")).find("/storage/one", found, status));
  EXPECT_TRUE(status.isSuccess());
}

TEST(CKeychainFileTest, RefusesAFileOthersCouldReadOrThatIsNotTheUsersAndLeavesItAlone) {
  struct SCase {
    const char* what;
    mode_t mode;
    uid_t owner;
    const char* contents;
    const char* expected;
  };
  // The owner row uses the next user id, so the chown below succeeds only for a process that may
  // give files away, such as root.
  const uid_t me = ::geteuid();
  const SCase cases[] = {
      {"group readable", 0640, me, "", "mode 0640"},
      {"others readable", 0604, me, "", "mode 0604"},
      {"group writable", 0620, me, "", "mode 0620"},
      {"another user's", 0600, me + 1, "", "belongs to another user"},
      {"damaged", 0600, me, "6e616d65 7061737\n", "line 2 is damaged"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    CTempFolder folder;
    CKeychainFile keychain(folder.sub("tessaly.keychain"));
    // The first line is a well-formed record in each case, leaving the mode, the owner or the
    // added line as the only ground for refusal. The damaged row's second field has seven hex
    // digits, which cannot form whole bytes, and the error counts lines from 1.
    const std::string original = std::string("6e616d65 70617373\n") + c.contents;
    ASSERT_TRUE(writeFileBytes(keychain.path(), original));
    ASSERT_EQ(0, ::chmod(keychain.path().c_str(), c.mode));
    // A group of -1 leaves the file's group as it is.
    ASSERT_EQ(0, ::chown(keychain.path().c_str(), c.owner, static_cast<gid_t>(-1)));
    EErrorCode status;
    std::string found;
    EXPECT_FALSE(keychain.find("name", found, status));
    EXPECT_TRUE(status.isFailure());
    EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find(c.expected)) << status.m_message.c_str();
    // Storing has to refuse as well, because rewriting the file would replace contents or
    // permissions that the user should look at first.
    keychain.store("name", kPassword, status);
    EXPECT_TRUE(status.isFailure());
    // Searches for the part of the password before its first line break, which would show up even
    // if the message were cut there.
    EXPECT_EQ(std::string::npos, std::string(status.m_message.c_str()).find("se cret"));
    std::string after;
    ASSERT_TRUE(readFileBytes(keychain.path(), after));
    EXPECT_EQ(original, after);
    EXPECT_EQ(c.mode, modeOf(keychain.path()));
  }
}

TEST(CKeychainFileTest, RefusesALinkInPlaceOfTheFile) {
  CTempFolder folder;
  // The target would pass every check by itself: a valid record, mode 0600 and the user's own
  // file. Only the link can cause the refusal.
  ASSERT_TRUE(writeFileBytes(folder.sub("elsewhere"), "6e616d65 70617373\n"));
  ASSERT_EQ(0, ::chmod(folder.sub("elsewhere").c_str(), 0600));
  ASSERT_EQ(0, ::symlink(folder.sub("elsewhere").c_str(), folder.sub("tessaly.keychain").c_str()));
  CKeychainFile keychain(folder.sub("tessaly.keychain"));
  EErrorCode status;
  std::string found;
  EXPECT_FALSE(keychain.find("name", found, status));
  EXPECT_TRUE(status.isFailure());
}

// The application keeps passwords in the user's own keychain and says why it cannot, without the
// password.
TEST(CKeychainFileTest, ApplicationUsesTheUsersKeychainAndNeverPrintsThePassword) {
  CRedirectedSystem system;
  CHeadlessApplication application;
  application.storeKeychainPassword(TString("/storage"), TString("hunter2 secret"));
  const std::string path = system.home() + "/Library/Keychains/tessaly.keychain";
  EXPECT_EQ(0600u, modeOf(path));
  EXPECT_EQ(0700u, modeOf(system.home() + "/Library/Keychains"));
  TString password;
  ASSERT_TRUE(application.keychainPassword(TString("/storage"), password));
  EXPECT_STREQ("hunter2 secret", password.c_str());

  ASSERT_EQ(0, ::chmod(path.c_str(), 0644));
  // One capture spans the failed lookup and the failed store, so the search for the password
  // covers the output of both.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(application.keychainPassword(TString("/storage"), password));
  application.storeKeychainPassword(TString("/storage"), TString("hunter2 secret"));
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, printed.find("group or others may access it")) << printed;
  EXPECT_EQ(std::string::npos, printed.find("hunter2")) << printed;
  // The refused store must not quietly tighten the mode either.
  EXPECT_EQ(0644u, modeOf(path));
}

// Internet records: a share's login is taken only for the same server and protocol, and generic
// names and internet records never answer for each other.
TEST(CKeychainFileTest, InternetRecordsMatchServerAndProtocolOnly) {
  CTempFolder folder;
  CKeychainFile keychain(folder.sub("tessaly.keychain"));
  EErrorCode status;
  keychain.storeInternet("nas", "smb", "anna", kPassword, status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  keychain.storeInternet("nas", "http", "web", "web secret", status);
  keychain.storeInternet("nas", "smb", "anna", "replaced", status);
  // Shares its name with the server above, so a lookup that mixed the two kinds of record would
  // return the wrong password.
  keychain.store("nas", "generic", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // "nas2" and "na" catch prefix matching in either direction, and the empty pair must not act as
  // a wildcard.
  const struct {
    const char* server;
    const char* protocol;
    bool found;
    const char* account;
    const char* password;
  } rows[] = {
      {"nas", "smb", true, "anna", "replaced"},  {"nas", "http", true, "web", "web secret"},
      {"nas", "afp", false, "", ""},             {"nas2", "smb", false, "", ""},
      {"na", "smb", false, "", ""},              {"", "", false, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.server) + " " + row.protocol);
    // Set anew for each row: a lookup that finds nothing has to leave both outputs untouched, so
    // "left" must still be there.
    std::string account = "left", password = "left";
    EXPECT_EQ(keychain.findInternet(row.server, row.protocol, account, password, status), row.found);
    EXPECT_TRUE(status.isSuccess());
    EXPECT_EQ(account, row.found ? row.account : "left");
    EXPECT_EQ(password, row.found ? row.password : "left");
  }
  std::string password;
  EXPECT_TRUE(keychain.find("nas", password, status));
  EXPECT_EQ(password, "generic");
  // A file others could read is refused for internet records as for the rest.
  ASSERT_EQ(0, ::chmod(keychain.path().c_str(), 0644));
  std::string account;
  EXPECT_FALSE(keychain.findInternet("nas", "smb", account, password, status));
  EXPECT_TRUE(status.isFailure());
}
