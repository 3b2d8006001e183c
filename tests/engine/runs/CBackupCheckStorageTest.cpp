// The storage check of CBackup on real temporary storage folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "engine/runs/CBackup.h"
#include "engine/records/CBackupDestination.h"
#include "engine/records/CComputer.h"
#include "engine/format/encryptionticket.h"
#include "filesystem/CUnixFileSystem.h"
#include "foundation/crypto.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TempFolder.h"

namespace {

struct SCheckResult {
  bool exists = true, encrypted = true, fromThisComputer = false;
  TString name;
  int64_t size = -1;
  EErrorCode status;
};

class CBackupCheckStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The computer record is a process-wide singleton. Dropping it here makes it load anew under
    // this test's redirected system, which the fixture's members set up before SetUp runs.
    CComputer::resetInstance();
    EErrorCode status;
    m_computer = CComputer::instance(CLocalFileSystem::instance(), nullptr, nullptr, status);
    ASSERT_NE(nullptr, m_computer) << status.m_message.c_str();
  }
  // Runs before the members are destroyed, so the record goes while the redirection still stands.
  void TearDown() override { CComputer::resetInstance(); }

  // Builds a new engine per call, so a test can check several times with no engine state carried
  // over; an empty location means the temporary storage folder.
  SCheckResult check(const std::string& location = std::string()) {
    CBackup engine(&m_feedback, &m_statistic);
    engine.m_option.m_storageLocation = TString((location.empty() ? m_storage.path() : location).c_str());
    SCheckResult r;
    engine.checkStorage(r.exists, r.encrypted, r.fromThisComputer, r.name, r.size, r.status);
    return r;
  }

  // Writes a description into ".computer" with this owner, name, size and ticket key.
  void writeDescription(const TString& owner, const char* name, int64_t size, const TString& key) {
    // The result is ignored because a test that calls this repeatedly finds the folder already
    // there.
    mkdir(m_storage.sub(".computer").c_str(), 0755);
    CUnixFileSystem unix;
    CBackupDestination description(&unix, nullptr, nullptr,
                                   TString(m_storage.sub(".computer/backup.destination").c_str()));
    EErrorCode status;
    // A missing file loads successfully, which lets the first call create one; later calls load
    // the previous description and then overwrite the four fields.
    description.load(status);
    ASSERT_TRUE(status.isSuccess());
    description.m_computerId = owner;
    description.m_computerName = name;
    description.m_storageSize = size;
    // An empty key gives a ticket that the check reports as unencrypted.
    makeEncryptionTicket(key, description.m_encryptionTicket, status);
    ASSERT_TRUE(status.isSuccess());
    description.save(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }

  testsupport::CRedirectedSystem m_redirect;
  testsupport::CTempFolder m_storage;
  testsupport::CRecordingFeedback m_feedback;
  CStatistic m_statistic;
  // Not owned: it points at the singleton, so an identifier set through it is the one checkStorage
  // compares with.
  CComputer* m_computer = nullptr;
};

// A location the parse refuses (a control character in a folder's name) is never read as a storage
// with nothing in it: the check fails with the refusal, even where a backup lies at that name.
TEST_F(CBackupCheckStorage, ALocationThatDoesNotParseFailsAndIsNeverReadAsEmpty) {
  const std::string odd = m_storage.sub("line 1\nline 2");
  // The folder and its .computer really exist, so the failure comes from the name and not from a
  // missing folder.
  ASSERT_EQ(0, mkdir(odd.c_str(), 0755));
  ASSERT_EQ(0, mkdir((odd + "/.computer").c_str(), 0755));
  SCheckResult r = check(odd);
  ASSERT_TRUE(r.status.isFailure());
  EXPECT_NE(std::string(r.status.m_message.c_str()).find("control character"), std::string::npos)
      << r.status.m_message.c_str();
  EXPECT_FALSE(r.exists);
  for (const std::string& text : m_feedback.texts()) EXPECT_NE(text, "storage does not exist");
}

TEST_F(CBackupCheckStorage, AStorageWithoutComputerFolderHoldsNoBackup) {
  SCheckResult r = check();
  ASSERT_TRUE(r.status.isSuccess()) << r.status.m_message.c_str();
  EXPECT_FALSE(r.exists);
  // With no .computer folder the storage is reported as unencrypted and this computer's own, while
  // a folder without a description is reported as encrypted.
  EXPECT_FALSE(r.encrypted);
  EXPECT_TRUE(r.fromThisComputer);
  EXPECT_TRUE(r.name.isEmpty());
  EXPECT_EQ(0, r.size);
  std::vector<std::string> texts = m_feedback.texts();
  ASSERT_EQ(3u, texts.size());
  EXPECT_EQ("check if " + m_storage.path() + " storage exists", texts[0]);
  EXPECT_EQ("version: 2.5.104242", texts[1]);
  EXPECT_EQ("storage does not exist", texts[2]);
}

TEST_F(CBackupCheckStorage, AComputerFolderWithoutDescriptionReadsAsEncryptedAndEmpty) {
  mkdir(m_storage.sub(".computer").c_str(), 0755);
  SCheckResult r = check();
  ASSERT_TRUE(r.status.isSuccess()) << r.status.m_message.c_str();
  EXPECT_FALSE(r.exists);
  EXPECT_TRUE(r.encrypted);
  EXPECT_EQ(0, r.size);
  // Nothing is written on the storage.
  struct stat info;
  // Looking for the description must not create it, although loading a missing one succeeds.
  EXPECT_NE(0, stat(m_storage.sub(".computer/backup.destination").c_str(), &info));
}

TEST_F(CBackupCheckStorage, OwnerNameSizeAndEncryptionOfAStoredBackup) {
  TString foreign = TString::fromBytes("\x01other-computer-identifier-bytes", 32);
  // Identifiers that begin with a zero byte differ in the bytes after it.
  TString zeroLed = TString::fromBytes("\0aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 32);
  // Compared as C strings both would end at the first byte and look equal, so the length of 32 is
  // passed and the whole identifier has to count.
  TString otherZeroLed = TString::fromBytes("\0bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 32);
  TString passwordKey;
  EErrorCode status;
  aesKeyFromPassword("secret", passwordKey, status);
  ASSERT_TRUE(status.isSuccess());
  struct SCase {
    const char* what;
    TString mine;   // this computer's identifier (empty: the record's own)
    TString owner;  // the storage's owner (empty: this computer)
    TString key;
    bool encrypted;
    bool fromThisComputer;
  } cases[] = {
      {"foreign, unencrypted", TString(), foreign, TString(), false, false},
      {"own, encrypted", TString(), TString(), passwordKey, true, true},
      {"zero-led identifiers", zeroLed, otherZeroLed, TString(), false, false},
      {"same zero-led identifier", zeroLed, zeroLed, TString(), false, true},
  };
  for (const SCase& c : cases) {
    // An identifier set here stays for the later cases, so the rows that use the record's own come
    // first.
    if (!c.mine.isEmpty()) m_computer->m_identifier = c.mine;
    // An empty owner takes the computer's current identifier, which makes the storage this
    // computer's own.
    writeDescription(c.owner.isEmpty() ? m_computer->m_identifier : c.owner, "Other Mac", 123456789, c.key);
    SCheckResult r = check();
    ASSERT_TRUE(r.status.isSuccess()) << c.what << ": " << r.status.m_message.c_str();
    EXPECT_TRUE(r.exists) << c.what;
    EXPECT_EQ(c.encrypted, r.encrypted) << c.what;
    EXPECT_EQ(c.fromThisComputer, r.fromThisComputer) << c.what;
    EXPECT_STREQ("Other Mac", r.name.c_str()) << c.what;
    EXPECT_EQ(123456789, r.size) << c.what;
  }
}

TEST_F(CBackupCheckStorage, ABrokenDescriptionIsWrittenAsOneLine) {
  mkdir(m_storage.sub(".computer").c_str(), 0755);
  ASSERT_TRUE(testsupport::writeFileBytes(m_storage.sub(".computer/backup.destination"),
                                          std::string(40, 'x')));
  SCheckResult r = check();
  ASSERT_TRUE(r.status.isFailure());
  EXPECT_FALSE(r.exists);
  // The failure message is also the last feedback line, written at level 0.
  EXPECT_EQ(r.status.m_message.c_str(), m_feedback.texts().back());
  EXPECT_EQ(0, m_feedback.messages().back().first);
}

}  // namespace
