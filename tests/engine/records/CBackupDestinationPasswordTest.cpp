// The password check of the storage description, with a scripted application feedback.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "engine/jobs/CApplicationFeedback.h"
#include "engine/kit/CBackupOption.h"
#include "engine/format/storageflags.h"
#include "engine/records/CBackupDestination.h"
#include "engine/format/encryptionticket.h"
#include "foundation/crypto.h"
#include "tests/support/RecordingFeedback.h"

namespace {

// Answers password requests from a script (an empty script cancels) and keeps a keychain in memory.
class CScriptedApplication : public CApplicationFeedback {
 public:
  void runNext() override {}
  void setRunningBackup(CBackupOutward*) override {}
  void addLog(const TString&, const EErrorCode&) override {}
  // The request is noted before the script is looked at, so a question that ends in a cancel
  // counts as well.
  bool requestStoragePassword(const TString& storage, TString& password) override {
    requests.push_back(storage.c_str());
    if (answers.empty()) return false;
    password = answers.front().c_str();
    answers.pop_front();
    return true;
  }
  // The map keeps the latest password per name, while `stored` lists every write in order. That
  // lets a test see that nothing was written, or that it was written just once.
  void storeKeychainPassword(const TString& name, const TString& password) override {
    keychain[name.c_str()] = password.c_str();
    stored.push_back(password.c_str());
  }
  // Uses find() so that a failed lookup adds no empty entry and leaves the caller's password as it
  // was.
  bool keychainPassword(const TString& name, TString& password) override {
    auto found = keychain.find(name.c_str());
    if (found == keychain.end()) return false;
    password = found->second.c_str();
    return true;
  }
  bool isAnyBackupRunning() override { return false; }
  bool stopAll() override { return true; }
  void updateRunningBackup(CBackup*, CBackupOutward*) override {}

  std::deque<std::string> answers;
  std::vector<std::string> requests;
  std::vector<std::string> stored;
  std::map<std::string, std::string> keychain;
};

// Serves as the path of the description, as the storage name shown in a request and as the key in
// the keychain.
const char* kName = "/Volumes/Store/.computer/backup.destination";

// The same password must give the same key each time, as the tests compare the key that
// checkPassword() sets with one derived here.
TString keyOf(const char* password) {
  TString key;
  EErrorCode status;
  aesKeyFromPassword(password, key, status);
  return key;
}

// A description whose ticket was made with this password (empty: unencrypted).
void protectWith(CBackupDestination& description, const char* password) {
  EErrorCode status;
  // For an empty password the ticket is made from an empty key directly, without deriving one;
  // such a ticket marks the storage as unencrypted.
  makeEncryptionTicket(*password ? keyOf(password) : TString(), description.m_encryptionTicket, status);
  ASSERT_TRUE(status.isSuccess());
}

// Everything one password check needs. Each case makes a new one, so that no ticket, keychain
// entry or request carries over.
struct SFixture {
  CBackupDestination description{nullptr, nullptr, nullptr, TString(kName)};
  CBackupOption options;
  testsupport::CRecordingFeedback feedback;
  CScriptedApplication application;
  EErrorCode status;
  void run() { description.checkPassword(kName, options, &feedback, &application, status); }
};

TEST(CBackupDestinationPassword, ANewStorageGetsATicketForThePasswordAndTheKeychainKeepsIt) {
  for (bool randomNames : {false, true}) {
    SFixture f;
    // A value set beforehand, to see whether the check replaces it: with random names it becomes
    // ns_randomnames, without them 0x12 stays.
    f.description.m_namespaceMode = 0x12;
    f.options.m_encryptionPassword = "secret";
    f.options.m_brandomNames = randomNames;
    f.run();
    ASSERT_TRUE(f.status.isSuccess()) << f.status.m_message.c_str();
    EXPECT_TRUE(f.options.m_encryptionKey.equalBytes(keyOf("secret")));
    EXPECT_EQ("secret", f.application.keychain[kName]);
    EXPECT_EQ(randomNames ? ns_randomnames : 0x12u, f.description.m_namespaceMode);
    bool proves = false;
    ticketProvesKey(f.description.m_encryptionTicket, keyOf("secret"), proves, f.status);
    EXPECT_TRUE(proves);
    // The reverse check: a ticket made for "secret" must not accept an empty key, or a protected
    // storage would pass for an unencrypted one.
    ticketProvesKey(f.description.m_encryptionTicket, TString(), proves, f.status);
    EXPECT_FALSE(proves);
    EXPECT_TRUE(f.application.requests.empty());
  }
}

TEST(CBackupDestinationPassword, TheKeychainSuppliesAnEmptyPasswordAndAnUnprotectedStorageGetsAnEmptyKey) {
  SFixture f;
  // The options hold no password in this case, so it can only come from the keychain.
  f.application.keychain[kName] = "secret";
  protectWith(f.description, "secret");
  f.run();
  ASSERT_TRUE(f.status.isSuccess());
  EXPECT_STREQ("secret", f.options.m_encryptionPassword.c_str());
  EXPECT_TRUE(f.options.m_encryptionKey.equalBytes(keyOf("secret")));

  SFixture fresh;  // nothing anywhere: an unencrypted ticket, an empty password kept
  fresh.run();
  ASSERT_TRUE(fresh.status.isSuccess());
  EXPECT_TRUE(fresh.options.m_encryptionKey.isEmpty());
  // The empty password is written to the keychain too, exactly once.
  EXPECT_EQ(std::vector<std::string>{""}, fresh.application.stored);
}

TEST(CBackupDestinationPassword, APasswordForAnUnencryptedStorageIsIgnoredWithADetailLine) {
  SFixture f;
  protectWith(f.description, "");
  f.options.m_encryptionPassword = "secret";
  f.run();
  ASSERT_TRUE(f.status.isSuccess());
  EXPECT_TRUE(f.options.m_encryptionKey.isEmpty());
  // Ignoring the password means that the key stays empty; the text in the options is not erased.
  EXPECT_STREQ("secret", f.options.m_encryptionPassword.c_str());
  ASSERT_EQ(1u, f.feedback.messages().size());
  EXPECT_EQ(1, f.feedback.messages()[0].first);
  EXPECT_EQ("password was provided for unencrypted backup storage, password ignored", f.feedback.messages()[0].second);
  EXPECT_TRUE(f.application.requests.empty());
}

TEST(CBackupDestinationPassword, TheUserIsAskedUntilAPasswordProvesItselfOrCancels) {
  struct SCase {
    const char* given;
    std::deque<std::string> answers;
    bool succeeds;
    size_t requests;
  } cases[] = {
      {"wrong", {"also wrong", "secret"}, true, 2},
      {"", {"secret"}, true, 1},  // an empty password, nothing in the keychain: asked at once
      {"wrong", {}, false, 1},
      {"wrong", {"still wrong"}, false, 2},
  };
  // In the first case "wrong" fails without a question, "also wrong" answers the first and
  // "secret" the second, which makes 2 requests. In the last case "still wrong" answers the first
  // request and the second finds the script empty, which cancels: again 2.
  for (const SCase& c : cases) {
    SFixture f;
    protectWith(f.description, "secret");
    f.options.m_encryptionPassword = c.given;
    f.application.answers = c.answers;
    f.run();
    EXPECT_EQ(c.requests, f.application.requests.size()) << c.given;
    if (c.succeeds) {
      ASSERT_TRUE(f.status.isSuccess()) << f.status.m_message.c_str();
      EXPECT_STREQ("secret", f.options.m_encryptionPassword.c_str());
      EXPECT_TRUE(f.options.m_encryptionKey.equalBytes(keyOf("secret")));
      // Only the password that proved itself reaches the keychain; the wrong ones before it are
      // not stored.
      EXPECT_EQ(std::vector<std::string>{"secret"}, f.application.stored);
      EXPECT_EQ(kName, f.application.requests[0]);
    } else {
      // A cancel ends with this message at level 2, and the keychain stays untouched.
      EXPECT_EQ(2, f.status.m_level);
      EXPECT_STREQ("password is not valid for this backup storage", f.status.m_message.c_str());
      EXPECT_TRUE(f.application.stored.empty());
    }
  }
}

TEST(CBackupDestinationPassword, AStopEndsTheQuestions) {
  SFixture f;
  protectWith(f.description, "secret");
  f.options.m_encryptionPassword = "wrong";
  f.application.answers = {"wrong again", "and again"};
  // The first stop question is let through and the second is answered with a stop. One password
  // request fits in between, so "and again" is never used.
  f.feedback.stopFromQuestion(2);
  f.run();
  EXPECT_TRUE(f.status.isFailure());
  // A stop has its own message and is not reported as an invalid password, although the last
  // answer was wrong.
  EXPECT_STREQ("stopped", f.status.m_message.c_str());
  EXPECT_EQ(1u, f.application.requests.size());
}

}  // namespace
