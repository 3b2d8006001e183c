// A new user's way through the real application in a real browser: the built Tessaly started with its
// windows under a redirected home and root, driven in Chromium by journey.js (a screenshot at each
// step). Two local storages are set up through "Backups > Storages…", one with a password over a tab
// closed and opened again during the set-up dialog; requests not of the page are refused; "Backup > Back
// Up Now" for the job without a storage asks for one in the job's options, then runs. After the
// application's end the job list holds both storages, and no file it wrote holds the typed password or
// the start's token in the clear.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/HeadlessChromium.h"
#include "tests/support/NoDesktopSession.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::CProgramRun;

// Every regular file below `folder` whose bytes hold `text`.
std::vector<std::string> filesHolding(const std::string& folder, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::string bytes;
    if (it->is_regular_file() && testsupport::readFileBytes(it->path().string(), bytes) &&
        bytes.find(text) != std::string::npos)
      found.push_back(it->path().string());
  }
  return found;
}

class JourneyPageTest : public ::testing::Test {
 protected:
  // The entry address the started program printed, or empty when none came within the bound.
  static std::string entryAddress(CProgramRun& program) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int exitValue = -1;
    while (std::chrono::steady_clock::now() < until && !program.ended(0, exitValue)) {
      const std::string& output = program.output();
      const size_t at = output.find("http://127.0.0.1:");
      const size_t end = at == std::string::npos ? at : output.find('\n', at);
      if (end != std::string::npos) return output.substr(at, end - at);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
  }

  testsupport::CRedirectedSystem m_system;
  // No desktop session: the program opens no browser of its own; the test's browser opens the address.
  testsupport::CNoDesktopSession m_noDesktop;
};

TEST_F(JourneyPageTest, ANewUserSetsUpStoragesInTheRealApplication) {
  std::string reason = testsupport::playwrightUnavailableReason(TESSALY_SOURCE_DIR);
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CTempFolder profile;
  const std::string shots = TESSALY_SCREENSHOT_DIR;
  mkdir(shots.c_str(), 0755);
  // Folder names a page would take for markup if it drew them as such.
  const std::string plain = m_system.home() + "/<img src=x onerror=alert(1)> Backups";
  const std::string locked = m_system.home() + "/Locked 'b' & <i>c";
  const std::string password = "typed-Storage-pw-5531";
  for (const std::string& folder : {plain, locked}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;

  CProgramRun program(TESSALY_PROGRAM, {});
  const std::string entry = entryAddress(program);
  ASSERT_FALSE(entry.empty()) << program.output();
  const testsupport::SScriptRun run = testsupport::runPlaywrightScript(
      TESSALY_SOURCE_DIR, TESSALY_SOURCE_DIR "/tests/app/shell/journey.js", profile.path(),
      {"ENTRY=" + entry, "SHOTS=" + shots, "PLAIN=" + plain, "LOCKED=" + locked, "PASSWORD=" + password}, 240);
  int exitValue = -1;
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(program.ended(60, exitValue)) << program.output();
  EXPECT_EQ(exitValue, 0) << program.output();
  ASSERT_EQ(run.m_status, 0) << run.m_output;

  // The job list holds both storages and only its owner reads it.
  const std::string settings = m_system.home() + "/Library/Application Support/tessaly/jobs.settings";
  std::string bytes;
  ASSERT_TRUE(testsupport::readFileBytes(settings, bytes));
  EXPECT_NE(bytes.find(plain), std::string::npos);
  EXPECT_NE(bytes.find(locked), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(settings.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Neither the typed password nor the token is in the clear in anything the program wrote: settings,
  // keychain, logs, traces or the storages.
  const std::string token = entry.substr(entry.find("?t=") + 3);
  ASSERT_GE(token.size(), 16u);
  for (const std::string& folder : {m_system.home(), m_system.root()}) {
    EXPECT_EQ(filesHolding(folder, password), std::vector<std::string>{}) << folder;
    EXPECT_EQ(filesHolding(folder, token), std::vector<std::string>{}) << folder;
  }
  for (const char* shot : {"journey-06-storage-available.png", "journey-09-dialog-again.png", "journey-11-storages.png"}) {
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
