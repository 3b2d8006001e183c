/*
 * Checks the single shared computer record, which is created on first use and read from its file
 * afterwards. The fixture redirects the fixed settings path and drops the shared instance around
 * each test. Within a test, resetInstance stands for a restart: the next call to instance has to
 * go back to the file. File bytes are compared before and after to prove that reading does not
 * write.
 */
#include "engine/records/CComputer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "foundation/systeminfo.h"
#include "platform/paths.h"
#include "tests/support/TempFolder.h"

using testsupport::CRedirectedSystem;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

namespace {

// A computer record written by hand: the identifier only.
class CIdentifierOnly : public TSettingsFile<CIdentifierOnly> {
 public:
  CIdentifierOnly(const TString& location, CBaseFileSystem* fs) : TSettingsFile(location, fs, nullptr, nullptr) {}
  template <class TVisitor>
  void fieldList(TVisitor& visit) {
    visit('a', m_identifier);
  }
  TString m_identifier;
};

class CComputerTest : public ::testing::Test {
 protected:
  // The instance is static and outlives a test, so it is dropped before and after. TearDown runs
  // before the fixture's members are destroyed, while the file system handed to the instance still
  // exists.
  void SetUp() override { CComputer::resetInstance(); }
  void TearDown() override { CComputer::resetInstance(); }
  std::string file() const { return platform::resolveFixedPath(kComputerSettingsLocation); }

  CRedirectedSystem m_system;
  CUnixFileSystem m_fs;
};

TEST_F(CComputerTest, FirstUseCreatesTheRecordOnceAndANewLoadReadsItBack) {
  EErrorCode status;
  CComputer* first = CComputer::instance(&m_fs, nullptr, nullptr, status);
  ASSERT_NE(first, nullptr) << status.m_message.c_str();
  EXPECT_EQ(first->m_identifier.length(), 32);
  EXPECT_TRUE(first->m_computerName == computerName());
  struct stat info {};
  ASSERT_EQ(stat(file().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions: the owner may write, everybody
  // may read.
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  EErrorCode untouched;
  untouched.setFailure("kept");
  // Once an instance exists, the arguments are not needed and the status is not touched. An old
  // failure stays in it, so callers have to judge by the returned pointer.
  EXPECT_EQ(CComputer::instance(nullptr, nullptr, nullptr, untouched), first);
  EXPECT_TRUE(untouched.m_message == "kept");

  // Copied, because the pointer must not be used after resetInstance below.
  const TString identifier = first->m_identifier;
  std::string before;
  ASSERT_TRUE(readFileBytes(file(), before));
  CComputer::resetInstance();
  CComputer* again = CComputer::instance(&m_fs, nullptr, nullptr, status);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->m_identifier == identifier);
  std::string after;
  ASSERT_TRUE(readFileBytes(file(), after));
  EXPECT_EQ(before, after);
}

TEST_F(CComputerTest, StoredFieldsWinAndAMissingNameIsTheSystemNameWithoutRewrite) {
  // The literal is split so that the digits after \x01 are not read as part of the escape. Four
  // bytes and 28 characters make the 32, and the length is passed because the first byte is zero.
  const TString identifier = TString::fromBytes("\x00\xAA\xAA\x01" "0123456789abcdef0123456789ab", 32);
  struct SCase {
    bool withName;
    const char* expectedName;  // null: the system's name
  } cases[] = {{true, "Renamed since"}, {false, nullptr}};
  for (const SCase& c : cases) {
    // Without this the second case would be handed the instance of the first and never read its
    // own file.
    CComputer::resetInstance();
    EErrorCode status;
    const TString location(file().c_str());
    if (c.withName) {
      CComputer written(&m_fs, nullptr, nullptr);
      written.m_identifier = identifier;
      written.m_computerName = c.expectedName;
      written.save(status);
    } else {
      CIdentifierOnly written(location, &m_fs);
      written.m_identifier = identifier;
      written.save(status);
    }
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    std::string before;
    ASSERT_TRUE(readFileBytes(file(), before));
    CComputer* computer = CComputer::instance(&m_fs, nullptr, nullptr, status);
    ASSERT_NE(computer, nullptr);
    EXPECT_TRUE(computer->m_identifier == identifier);
    EXPECT_TRUE(computer->m_computerName == (c.expectedName ? TString(c.expectedName) : computerName()));
    std::string after;
    ASSERT_TRUE(readFileBytes(file(), after));
    EXPECT_EQ(before, after) << "a read record is never rewritten";
  }
}

TEST_F(CComputerTest, ADamagedFileGivesNoInstanceAndTheNextCallTriesAgain) {
  EErrorCode status;
  {
    CComputer written(&m_fs, nullptr, nullptr);
    written.m_identifier = TString("x");
    written.save(status);
  }
  std::string good;
  ASSERT_TRUE(readFileBytes(file(), good));
  std::string damaged = good;
  // XOR with a nonzero value changes the byte whatever it was.
  damaged[damaged.size() - 1] ^= 0x5A;
  ASSERT_TRUE(writeFileBytes(file(), damaged));

  EXPECT_EQ(CComputer::instance(&m_fs, nullptr, nullptr, status), nullptr);
  EXPECT_TRUE(status.isFailure());
  // Searching backwards from position 0 can match at the start alone, so this tests the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(std::string(status.m_message.c_str()).rfind("cannot load computer settings, ", 0), 0u)
      << status.m_message.c_str();

  ASSERT_TRUE(writeFileBytes(file(), good));
  // No resetInstance before this call: the failed attempt must not have left an instance or a
  // remembered error behind.
  CComputer* computer = CComputer::instance(&m_fs, nullptr, nullptr, status);
  ASSERT_NE(computer, nullptr);
  EXPECT_TRUE(computer->m_identifier == "x");
}

}  // namespace
