// The application's settings file, written and read through the process-wide local file system in a
// redirected home folder.
#include "filesystem/CAppSettings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "filesystem/CLocalFileSystem.h"
#include "foundation/COperationFeedback.h"
#include "foundation/crypto.h"
#include "foundation/threads.h"
#include "foundation/timeutil.h"
#include "tests/support/HexBytes.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"

using testsupport::hexOf;
using testsupport::text;

namespace {

// The field stream of a settings object at its defaults with the install time 1500000000
// (0x59682F00: no byte of it needs escaping).
const char* const kDefaultStream =
    "aa 61 00"                                  // a m_bshowlog
    "aa 62 00 00 00 00"                         // b m_logHeight
    "aa 63 00 00 00 00"                         // c m_indexSelected
    "aa 64 00 00 00 00 aa 6e"                   // d m_versionInstalled (empty)
    "aa 65 00"                                  // e m_localServerInstalled
    "aa 66 01"                                  // f m_startHidden
    "aa 67 aa a9"                               // g m_gui
    "  aa 61 aa a9"                             //   a m_mainWindow
    "    aa 61 ff ff ff ff aa 62 ff ff ff ff aa 63 ff ff ff ff aa 64 ff ff ff ff"
    "  aa a8"
    "  aa 62 ff ff ff ff aa 63 ff ff ff ff"     //   b, c m_backupListWidth
    "  aa 64 ff ff ff ff aa 65 ff ff ff ff aa 66 ff ff ff ff aa 67 ff ff ff ff"
    "  aa 69 00 00 00 00"                       //   i m_logLevel
    "aa a8"
    "aa 68 01"                                  // h m_checkAutoUpdate
    "aa 6b aa a9 aa 61 00 aa 62 00 2f 68 59 00 00 00 00 aa a8"  // k m_promotion
    "aa 6a 01"                                  // j m_checkImprovmentProgram
    "aa 6c 00"                                  // l m_showHiddenFiles
    "aa 6d 01"                                  // m m_showFinderFavorites
    "aa 6f 00 00 00 00 aa 70 00 00 00 00 aa 72 00 00 00 00 aa 74 00 00 00 00";  // o p r t

// Keeps the settings file inside the redirected home, so a test can write, damage or remove it
// without touching the user's own settings. The redirection is a member and therefore lasts for
// the whole test, including the destructors of settings objects local to the test body.
class AppSettingsTest : public ::testing::Test {
 protected:
  std::string settingsPath() const { return redirect.home() + "/Library/Application Support/tessaly/local.settings"; }

  // Stores a plain frame (digest, then the stream) as the settings file.
  void storeStream(const std::string& streamHex) {
    // The stream is given as hex text with spaces, and the digest is taken over the decoded bytes.
    // The file is the 16 digest bytes followed directly by the stream, so "aa 61 01" gives a file
    // of 19 bytes.
    const std::vector<uint8_t> stream = testsupport::bytesOfHex(streamHex);
    TString digest;
    EErrorCode status;
    md5Buffer(stream.data(), static_cast<uint32_t>(stream.size()), digest, status);
    ASSERT_TRUE(status.isSuccess());
    const std::string folder = redirect.home() + "/Library/Application Support/tessaly";
    std::error_code error;
    // Creates the missing parent folders too; a folder that is already there is no error, which
    // lets a test store several streams in turn.
    std::filesystem::create_directories(folder, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(testsupport::writeFileBytes(settingsPath(), text(digest) + std::string(stream.begin(), stream.end())));
  }

  testsupport::CRedirectedSystem redirect;
};

TEST_F(AppSettingsTest, StartsWithItsDefaultsAndServices) {
  EErrorCode status;
  // The clock is read before and after the construction, because the install time is taken from it
  // and can only be checked against a range.
  const int64_t before = getTickFromEpoch(status);
  CAppSettings settings;
  const int64_t after = getTickFromEpoch(status);
  EXPECT_EQ(text(settings.m_location), "~/Library/Application Support/tessaly/local.settings");
  EXPECT_EQ(settings.m_fileSystem, CLocalFileSystem::instance());
  EXPECT_EQ(settings.m_feedback, &g_defaultFeedback);
  EXPECT_EQ(settings.m_calculate, &g_calculate);
  EXPECT_FALSE(settings.m_bloaded);
  EXPECT_EQ(settings.m_updateThread, nullptr);
  EXPECT_TRUE(settings.m_startHidden && settings.m_checkAutoUpdate && settings.m_checkImprovmentProgram &&
              settings.m_showFinderFavorites);
  EXPECT_FALSE(settings.m_bshowlog || settings.m_localServerInstalled || settings.m_showHiddenFiles ||
               settings.m_promotion.m_facebookPromotion);
  EXPECT_EQ(settings.m_gui.m_mainWindow.m_wight, -1);
  EXPECT_EQ(settings.m_gui.m_sizeColumnWidth, -1);
  EXPECT_EQ(settings.m_gui.m_logLevel, 0u);
  EXPECT_GE(settings.m_promotion.m_installTime, before);
  EXPECT_LE(settings.m_promotion.m_installTime, after);
}

TEST_F(AppSettingsTest, FirstStartWritesEveryFieldAndKeepsTheInstallTime) {
  CAppSettings first;
  EErrorCode status;
  first.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A missing file is no failure: the load succeeds, but the object is not marked as loaded.
  EXPECT_FALSE(first.m_bloaded);
  // Replaces the clock's value by the fixed time in the expected stream, so that the file can be
  // compared byte for byte.
  first.m_promotion.m_installTime = 1500000000;
  first.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  std::string image;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath(), image));
  // 16 bytes of digest and 162 bytes of stream. A new field in the settings changes this number
  // and the expected stream together.
  ASSERT_EQ(image.size(), 178u);
  const std::vector<uint8_t> stream = testsupport::bytesOfHex(kDefaultStream);
  // Both sides are compared as hex text, so a mismatch prints readable bytes.
  EXPECT_EQ(hexOf(image.substr(16)), hexOf(stream));
  TString digest;
  md5Buffer(stream.data(), static_cast<uint32_t>(stream.size()), digest, status);
  EXPECT_EQ(hexOf(image.substr(0, 16)), hexOf(digest));

  // A later start keeps the first start's install time and reads every value back.
  CAppSettings later;
  // Set to the opposite of the stored value, so the check after the load proves that a stored
  // false overwrites a true in memory.
  later.m_showHiddenFiles = true;
  later.load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_TRUE(later.m_bloaded);
  EXPECT_EQ(later.m_promotion.m_installTime, 1500000000);
  EXPECT_FALSE(later.m_showHiddenFiles);

  later.m_versionInstalled = "2.5.104242";
  later.m_logHeight = 123.5f;
  later.m_indexSelected = -3;
  // 0xAA is the byte that opens the field tags in the stream. Written unmarked, it could be taken
  // for the start of the next field, so the round trip has to give back exactly 0xAA here and
  // leave the neighbouring m_y at -1.
  later.m_gui.m_mainWindow.m_x = 0xAA;  // a value whose byte needs escaping
  // Above 2147483647, the largest signed 32-bit value, so the level survives only if it is handled
  // as unsigned.
  later.m_gui.m_logLevel = 4000000000u;
  later.m_throttleIOUsage = 1;
  later.m_limitUpload = 512;
  later.save(status);
  ASSERT_TRUE(status.isSuccess());
  CAppSettings third;
  third.load(status);
  ASSERT_TRUE(status.isSuccess());
  EXPECT_EQ(text(third.m_versionInstalled), "2.5.104242");
  EXPECT_EQ(third.m_logHeight, 123.5f);
  EXPECT_EQ(third.m_indexSelected, -3);
  EXPECT_EQ(third.m_gui.m_mainWindow.m_x, 0xAA);
  EXPECT_EQ(third.m_gui.m_mainWindow.m_y, -1);
  EXPECT_EQ(third.m_gui.m_logLevel, 4000000000u);
  EXPECT_EQ(third.m_throttleIOUsage, 1);
  EXPECT_EQ(third.m_limitUpload, 512);
  EXPECT_EQ(third.m_limitDownload, 0);
}

TEST_F(AppSettingsTest, FieldsMissingFromTheFileKeepTheirValues) {
  // Only the log drawer's field: no promotion group, so the install time is the construction time.
  storeStream("aa 61 01");
  CAppSettings settings;
  const int64_t constructed = settings.m_promotion.m_installTime;
  EErrorCode status;
  settings.load(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(settings.m_bloaded);
  EXPECT_TRUE(settings.m_bshowlog);
  EXPECT_EQ(settings.m_promotion.m_installTime, constructed);
  EXPECT_TRUE(settings.m_startHidden);
}

// The window group's tags b and c both feed m_backupListWidth. Tag c wins by its tag and not by
// its place: in the second case 9 is read first and 5 after it, and the result is still 9. With
// one of them alone, that one counts.
TEST_F(AppSettingsTest, TheLaterListWidthOfTheWindowGroupWins) {
  struct SCase {
    const char* group;
    int32_t width;
  } cases[] = {
      {"aa 62 05 00 00 00 aa 63 09 00 00 00", 9},
      {"aa 63 09 00 00 00 aa 62 05 00 00 00", 9},  // found wherever it stands
      {"aa 62 05 00 00 00", 5},
      {"aa 63 07 00 00 00", 7},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.group);
    // Wraps the case's fields in the group g: its tag, the opening mark aa a9 and the closing mark
    // aa a8.
    storeStream(std::string("aa 67 aa a9 ") + c.group + " aa a8");
    CAppSettings settings;
    EErrorCode status;
    settings.load(status);
    ASSERT_TRUE(status.isSuccess());
    EXPECT_EQ(settings.m_gui.m_backupListWidth, c.width);
    // The neighbouring width has no field in any of the streams and must stay at its default.
    EXPECT_EQ(settings.m_gui.m_nameColumnWidth, -1);
  }
}

TEST_F(AppSettingsTest, ABrokenFileLeavesTheValuesAndFails) {
  storeStream("aa 61 01");
  std::string image;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath(), image));
  // Bytes 0 to 15 are the digest and byte 16 is the aa of the first field, so this turns the tag
  // 61 into 60. The stored digest then no longer fits the stream.
  image[17] ^= 1;
  ASSERT_TRUE(testsupport::writeFileBytes(settingsPath(), image));
  CAppSettings settings;
  EErrorCode status;
  settings.load(status);
  EXPECT_EQ(text(status.m_message), "cannot deserialize, cannot read file " + settingsPath() + ": file is broken");
  EXPECT_FALSE(settings.m_bloaded);
  // The damaged stream holds a 1 for this field; false shows that nothing of it reached the
  // object.
  EXPECT_FALSE(settings.m_bshowlog);
}

// A damaged file is reported in the fatal box and never written over afterwards; the application ends
// (the console port's exit, in a child).
TEST_F(AppSettingsTest, AnUnreadableFileEndsTheStartAndIsNeverSavedOver) {
  storeStream("aa 61 01");
  std::string image;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath(), image));
  image[17] ^= 1;
  ASSERT_TRUE(testsupport::writeFileBytes(settingsPath(), image));

  testsupport::CRecordingUiPort port;
  CAppSettings settings;
  // The recording port returns from the fatal box instead of ending the process, which lets the
  // test go on to the save and see that it is refused as well.
  settings.loadSettings(&port);
  settings.m_bshowlog = true;
  settings.saveSettings(&port);
  const std::string broken = "cannot deserialize, cannot read file " + settingsPath() + ": file is broken";
  const auto calls = port.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].kind, "fatal");
  EXPECT_EQ(calls[0].title, "cannot load settings");
  EXPECT_EQ(calls[0].message, "cannot load settings, error: " + broken + " (2)");
  EXPECT_EQ(calls[1].kind, "message");
  EXPECT_EQ(calls[1].title, "cannot save settings");
  EXPECT_EQ(calls[1].message,
            "cannot save settings, error: cannot save settings " + settingsPath() + ", the file could not be loaded (2)");
  std::string after;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath(), after));
  // A save that went through would have replaced the short stream by all fields, so equal bytes
  // prove that the file was left alone.
  EXPECT_EQ(after, image);

  // Without a port argument the fatal box ends the process, so this part runs in a child and the
  // test process lives on to look at the exit code.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CAppSettings fresh;
    fresh.loadSettings();
    fresh.saveSettings();
    // Reached only if the load did not end the process. The code 0 differs from the expected 1,
    // and _exit leaves without running the exit handlers inherited from the test process.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  ASSERT_TRUE(testsupport::readFileBytes(settingsPath(), after));
  EXPECT_EQ(after, image);
}

TEST_F(AppSettingsTest, WrappersLoadQuietlySetTheLogLevelAndReportAFailedSave) {
  testsupport::CRecordingUiPort port;
  // The level is a process-wide value. Starting from 9, which is neither the default nor the level
  // stored below, shows that the load itself sets it.
  interfaceLogLevel = 9;
  {
    CAppSettings settings;
    settings.loadSettings(&port);
    EXPECT_EQ(interfaceLogLevel.load(), 0u) << "no file: the default";
    settings.m_gui.m_logLevel = 3;
    settings.saveSettings(&port);
  }
  CAppSettings settings;
  settings.loadSettings(&port);
  EXPECT_EQ(interfaceLogLevel.load(), 3u);
  EXPECT_TRUE(port.calls().empty());

  // A settings folder that is a file: the save fails, says so, and the caller goes on.
  std::filesystem::remove_all(redirect.home() + "/Library/Application Support/tessaly");
  // Needs the folder removed first, since a file cannot be written at the path of an existing
  // folder.
  ASSERT_TRUE(testsupport::writeFileBytes(redirect.home() + "/Library/Application Support/tessaly", "x"));
  settings.saveSettings(&port);
  const auto calls = port.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, "cannot save settings");
  // Only the beginning and the end are compared, as the text between them comes from the failing
  // file operation. A search that may match at position 0 alone is a test for the prefix.
  EXPECT_EQ(calls[0].message.rfind("cannot save settings, error: ", 0), 0u) << calls[0].message;
  EXPECT_EQ(calls[0].message.substr(calls[0].message.size() - 4), " (2)") << calls[0].message;
}

// Atomic because the started thread writes it while the test's thread reads it.
std::atomic<bool> g_updateCheckRan{false};

void* updateCheck(void*) {
  g_updateCheckRan = true;
  return nullptr;
}

TEST_F(AppSettingsTest, DestructionJoinsTheUpdateCheck) {
  // The count before the start is the reference: the destructor has to give back the thread handle
  // as well as wait for the thread.
  const int32_t handles = threadHandleCount();
  {
    CAppSettings settings;
    settings.m_updateThread = startThread(&updateCheck, nullptr);
    ASSERT_NE(settings.m_updateThread, nullptr);
  }
  // Can be relied on only because the end of the block waited for the thread; without the join the
  // flag might still be false here.
  EXPECT_TRUE(g_updateCheckRan);
  EXPECT_EQ(threadHandleCount(), handles);
}

}  // namespace
