#include "app/services/CKeychain.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>

#include "app/services/CHeadlessApplication.h"
#include "app/services/sessionservices.h"
#include "platform/secretservice.h"
#include "tests/support/PrivateKeyring.h"

using namespace testsupport;

namespace {

// What the keyring itself holds under the name, asked without the keychain in between.
std::string inKeyring(const std::string& name) {
  std::string secret, reason;
  const platform::ESecretAnswer answer = platform::findSecret({{"name", name}}, secret, nullptr, reason);
  if (answer == platform::ESecretAnswer::none) return "<none>";
  if (answer != platform::ESecretAnswer::done) return "<unavailable: " + reason + ">";
  return secret;
}

// What the keychain file holds under the name.
std::string inFile(const std::string& name) {
  std::string password;
  EErrorCode status;
  if (!CKeychainFile().find(name, password, status)) return status.isFailure() ? "<" + std::string(status.m_message.c_str()) + ">" : std::string("<none>");
  return password;
}

#define START_KEYRING(keyring)                                     \
  std::string reason;                                              \
  if (!privateKeyringAvailable(reason)) GTEST_SKIP() << reason;    \
  CPrivateKeyring keyring;                                         \
  ASSERT_TRUE(keyring.ok()) << keyring.why()

}  // namespace

// Store, find, replace and remove go to the session's keyring; the keychain file is never written.
// The application's own store and find take the same way.
TEST(CKeychainTest, KeepsFindsReplacesAndRemovesInTheSessionsKeyring) {
  START_KEYRING(keyring);
  CKeychain keychain;
  EErrorCode status;
  keychain.store("/storage/one", "first secret", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(keychain.usedKeyring());
  EXPECT_EQ(inKeyring("/storage/one"), "first secret") << keyring.logs();
  std::string found;
  EXPECT_TRUE(keychain.find("/storage/one", found, status));
  EXPECT_EQ(found, "first secret");

  CHeadlessApplication application;
  application.storeKeychainPassword(TString("/storage/one"), TString("second secret"));
  EXPECT_EQ(inKeyring("/storage/one"), "second secret");
  TString password;
  ASSERT_TRUE(application.keychainPassword(TString("/storage/one"), password));
  EXPECT_STREQ(password.c_str(), "second secret");
  EXPECT_EQ(storeKeychainPassword(TString("/server/two"), TString("other")), 0);
  EXPECT_EQ(inKeyring("/server/two"), "other");

  keychain.remove("/storage/one", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(inKeyring("/storage/one"), "<none>");
  EXPECT_FALSE(keychain.find("/storage/one", found, status));
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(inKeyring("/server/two"), "other");  // only the name's entry went
  EXPECT_NE(access(CKeychainFile().path().c_str(), F_OK), 0) << "the keychain file was written";
}

// An entry kept in the file before the keyring was there is read from the file, and moves into the
// keyring at the next store: out of the file only once the keyring holds it, the file's other entries
// untouched.
TEST(CKeychainTest, AFileEntryIsReadThenMovedIntoTheKeyringOnTheNextStore) {
  START_KEYRING(keyring);
  EErrorCode status;
  CKeychainFile file;
  file.store("/storage/one", "old secret", status);
  file.store("/storage/kept", "kept secret", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  CKeychain keychain;
  std::string found;
  ASSERT_TRUE(keychain.find("/storage/one", found, status)) << status.m_message.c_str();
  EXPECT_EQ(found, "old secret");
  EXPECT_EQ(inFile("/storage/one"), "old secret");  // reading moves nothing

  keychain.store("/storage/one", "new secret", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(inKeyring("/storage/one"), "new secret");
  EXPECT_EQ(inFile("/storage/one"), "<none>");
  EXPECT_EQ(inFile("/storage/kept"), "kept secret");
  ASSERT_TRUE(keychain.find("/storage/one", found, status));
  EXPECT_EQ(found, "new secret");
}

// A server's login: found in the keyring by server and protocol only (another protocol's is not
// taken), with its account; a record kept in the file moves into the keyring at the next store.
TEST(CKeychainTest, AServersLoginIsFoundByServerAndProtocolAndMovesOutOfTheFile) {
  START_KEYRING(keyring);
  EErrorCode status;
  CKeychainFile file;
  file.storeInternet("nas", "smb", "anna", "old smb secret", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  CKeychain keychain;
  keychain.storeInternet("nas", "http", "web", "web secret", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  std::string account, password;
  ASSERT_TRUE(keychain.findInternet("nas", "smb", account, password, status));  // from the file
  EXPECT_EQ(account + " " + password, "anna old smb secret");

  keychain.storeInternet("nas", "smb", "anna", "new smb secret", status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(keychain.usedKeyring());
  EXPECT_FALSE(file.findInternet("nas", "smb", account, password, status)) << "the file kept " << password;
  ASSERT_TRUE(keychain.findInternet("nas", "smb", account, password, status));
  EXPECT_EQ(account + " " + password, "anna new smb secret");
  ASSERT_TRUE(keychain.findInternet("nas", "http", account, password, status));
  EXPECT_EQ(account + " " + password, "web web secret");
  EXPECT_FALSE(keychain.findInternet("nas", "afp", account, password, status));
  EXPECT_FALSE(keychain.find("nas", password, status));  // a login never answers for a generic name
}

// A keyring that is locked, or that went away, leaves the call to the file with one log line that
// never shows the password; nothing kept is lost on either side.
TEST(CKeychainTest, ALockedOrVanishedKeyringFallsBackToTheFileWithOneLine) {
  for (const bool locked : {true, false}) {
    SCOPED_TRACE(locked ? "locked" : "vanished");
    START_KEYRING(keyring);
    CKeychain keychain;
    EErrorCode status;
    keychain.store("/storage/one", "in the keyring", status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_TRUE(locked ? keyring.lock() : keyring.vanish()) << keyring.why();

    testing::internal::CaptureStdout();
    keychain.store("/storage/one", "hunter2 in the file", status);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_FALSE(keychain.usedKeyring());
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    EXPECT_NE(printed.find(locked ? "locked" : "keyring"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("hunter2"), std::string::npos) << printed;
    EXPECT_EQ(inFile("/storage/one"), "hunter2 in the file");

    std::string found;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(keychain.find("/storage/one", found, status)) << status.m_message.c_str();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(found, "hunter2 in the file");
    // The locked keyring still holds its entry: it was neither removed nor overwritten.
    if (locked) {
      std::string secret, why;
      EXPECT_EQ(platform::findSecret({{"name", "/storage/one"}}, secret, nullptr, why),
                platform::ESecretAnswer::unavailable);
    }
  }
}
