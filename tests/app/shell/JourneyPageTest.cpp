// A new user's way through the real application in a real browser: the built Tessaly started with its
// windows under a redirected home and root, driven in Chromium by journey.js (a screenshot at each
// step). Two local storages are set up through "Backups > Storages…", one with a password over a tab
// closed and opened again during the set-up dialog; requests not of the page are refused; "Backup > Back
// Up Now" for the job without a storage asks for one in the job's options, then runs. After the
// application's end the job list holds both storages, and no file it wrote holds the typed password or
// the start's token in the clear. The second journey (journeybackup.js) goes on as the new user would:
// folders ticked, a backup followed live to a storage with a password, a version browsed and restored
// through the restore window into an empty folder (compared with its source by
// scripts/compare-trees.py), and the options changed; none of the source's bytes lies on the storage
// in the clear, and the job list holds the new options.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/jobs/CBackupList.h"
#include "filesystem/CLocalFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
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
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CTempFolder profile;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  // Folder names a page would take for markup if it drew them as such.
  const std::string plain = m_system.home() + "/<img src=x onerror=alert(1)> Backups";
  const std::string locked = m_system.home() + "/Locked 'b' & <i>c";
  const std::string password = "typed-Storage-pw-5531";
  for (const std::string& folder : {plain, locked}) ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;

  CProgramRun program(testsupport::tessalyProgram(), {});
  const std::string entry = entryAddress(program);
  ASSERT_FALSE(entry.empty()) << program.output();
  const testsupport::SScriptRun run = testsupport::runPlaywrightScript(
      testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/journey.js"), profile.path(),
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

TEST_F(JourneyPageTest, ANewUserBacksUpRestoresAndChangesTheOptions) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CTempFolder profile, storage, restoreParent;
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  // What the user has: Documents (ticked in the journey) and Pictures (left out).
  const std::string documents = m_system.home() + "/Documents";
  const std::string marker = "quarterly figures, plain text 7305";
  std::string body;
  for (int i = 0; body.size() < (2u << 20); ++i) body += "block " + std::to_string(i * 2654435761u) + " of the big file\n";
  for (const std::string& folder : {documents, documents + "/notes", m_system.home() + "/Pictures"})
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0) << folder;
  ASSERT_TRUE(testsupport::writeFileBytes(documents + "/report.txt", marker + "\n"));
  ASSERT_TRUE(testsupport::writeFileBytes(documents + "/big.dat", body));
  ASSERT_TRUE(testsupport::writeFileBytes(documents + "/notes/monday.txt", "call the printer shop\n"));
  ASSERT_TRUE(testsupport::writeFileBytes(m_system.home() + "/Pictures/left-out.txt", "not chosen\n"));
  const std::string password = "journey-Storage-pw-8817";
  const std::string target = restoreParent.path() + "/restored";
  const std::string settings = m_system.home() + "/Library/Application Support/tessaly/jobs.settings";

  // The desktop's opener is a stand-in that records what it is asked to show: with no desktop session
  // the finished restore asks it nothing (and reports no failure).
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record());
  setenv("TESSALY_TOOL_OPENER", opener.path().c_str(), 1);
  CProgramRun program(testsupport::tessalyProgram(), {});
  unsetenv("TESSALY_TOOL_OPENER");
  const std::string entry = entryAddress(program);
  ASSERT_FALSE(entry.empty()) << program.output();
  const testsupport::SScriptRun run = testsupport::runPlaywrightScript(
      testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/journeybackup.js"), profile.path(),
      {"ENTRY=" + entry, "SHOTS=" + shots, "STORAGE=" + storage.path(), "PASSWORD=" + password,
       "DOCUMENTS=" + documents, "SETTINGS=" + settings, "TARGET=" + target},
      240);
  int exitValue = -1;
  ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
  ASSERT_TRUE(program.ended(60, exitValue)) << program.output();
  EXPECT_EQ(exitValue, 0) << program.output();
  ASSERT_EQ(run.m_status, 0) << run.m_output;

  // The folder ticked in the version came back into the target as it is, but for what was ticked off
  // in it; nothing else came.
  CProgramRun compare("/usr/bin/python3", {testsupport::sourcePath("scripts/compare-trees.py"), documents,
                                           target + "/Documents", "--ignore", "notes"});
  ASSERT_TRUE(compare.ended(60, exitValue));
  EXPECT_EQ(exitValue, 0) << compare.output();
  struct stat info;
  EXPECT_NE(stat((target + "/Documents/notes").c_str(), &info), 0);
  std::vector<std::string> restoredNames;
  for (const auto& entry : std::filesystem::directory_iterator(target)) restoredNames.push_back(entry.path().filename());
  EXPECT_EQ(restoredNames, std::vector<std::string>{"Documents"});
  EXPECT_EQ(opener.recordedArguments(), std::vector<std::string>{});
  // The storage holds no file body in the clear.
  EXPECT_EQ(filesHolding(storage.path(), marker), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(storage.path(), body.substr(body.size() / 2, 64)), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(storage.path(), "call the printer shop"), std::vector<std::string>{});
  EXPECT_EQ(filesHolding(m_system.home(), password), std::vector<std::string>{});

  // The options as the job list holds them, readable by its owner only.
  ASSERT_EQ(stat(settings.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  CBackupList saved;
  saved.m_location = TString(settings.c_str());
  saved.m_fileSystem = CLocalFileSystem::instance();
  EErrorCode status;
  saved.loadOrStart(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  ASSERT_EQ(saved.m_jobs.count(), 1u);
  ASSERT_EQ(saved.m_storages.m_storages.count(), 1u);
  EXPECT_EQ(saved.m_jobs.begin()->m_schedule.m_schedulePeriod, 5 * 3600);
  EXPECT_EQ(saved.m_jobs.begin()->m_threadNumber, 3);
  EXPECT_EQ(saved.m_storages.m_storages.begin()->m_retention.m_dailyAfterDays, 10);
  // What was ticked off in the version chose what to restore, not what to back up.
  array<TString> excluded;
  saved.m_jobs.begin()->m_backupSelection.m_exclude.paths(excluded);
  EXPECT_EQ(excluded.count(), 0u) << excluded[0].c_str();
  for (const char* shot : {"backup-05-ticked.png", "backup-06-running.png", "backup-08-version.png",
                           "backup-10-restored.png", "backup-13-next-backup.png"}) {
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
}

}  // namespace
