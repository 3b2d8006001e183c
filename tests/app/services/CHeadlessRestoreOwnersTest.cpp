// The headless program restoring, as a plain account, a tree with items that other accounts own: the
// real Tessaly, tessaly-setup and wardend as processes. With wardend running, the owners the account
// may not give are given through it; without it each such item is restored with the account's own
// owner, named, and counted (status 3), and the restore goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonZvfWardend.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using testsupport::kNobodyId;
using testsupport::readFileBytes;
using testsupport::writeFileBytes;

namespace {

// An account with no entry in the password database: only root may give items to it.
constexpr unsigned kOtherAccount = 4321;

// Runs a program as "nobody" (all ids, no supplementary groups); its exit code, output in `output`.
int runAsNobody(const std::vector<std::string>& arguments, std::string& output) {
  std::vector<std::string> command = {"setpriv", "--reuid=" + std::to_string(kNobodyId),
                                      "--regid=" + std::to_string(kNobodyId), "--clear-groups"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return testsupport::runToolCollecting(command, "", output);
}

void giveTree(const std::string& path, unsigned owner) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    ASSERT_EQ(lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
  ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

// Everything the run logs hold (each run writes one), emptied after.
std::string takeRunLogs() {
  const std::string folder = std::string(std::getenv("HOME")) + "/Library/Logs/Quorvel";
  std::string all, one;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (readFileBytes(entry.path(), one)) all += one;
    std::filesystem::remove(entry.path(), error);
  }
  return all;
}

unsigned ownerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : ~0u;
}

}  // namespace

TEST(CHeadlessRestoreOwnersTest, OwnersComeThroughWardendOrAreNamedPerItemWithoutIt) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give items to other accounts and to run as nobody";
  testsupport::CZvfWardend wardend(testsupport::wardendProgram());
  wardend.setLocalUserOwner(kNobodyId);
  std::string reason;
  if (!wardend.start(reason)) GTEST_SKIP() << "wardend cannot run here: " << reason;
  // The redirected home (with the helper's "local.server") and root belong to the plain account.
  giveTree(std::getenv("HOME"), kNobodyId);
  giveTree(std::getenv("TESSALY_ROOT"), kNobodyId);

  CTempFolder work;
  ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
  const std::string source = work.sub("source"), storage = work.sub("storage");
  std::filesystem::create_directories(source + "/theirs/deeper");
  std::filesystem::create_directories(storage);
  ASSERT_TRUE(writeFileBytes(source + "/mine.txt", "mine"));
  ASSERT_TRUE(writeFileBytes(source + "/theirs/a.txt", "theirs"));
  ASSERT_TRUE(writeFileBytes(source + "/theirs/deeper/b.txt", "deeper"));
  ASSERT_TRUE(writeFileBytes(source + "/their-file.txt", "one of theirs in a folder of mine"));
  giveTree(work.path(), kNobodyId);
  giveTree(source + "/theirs", kOtherAccount);
  ASSERT_EQ(lchown((source + "/their-file.txt").c_str(), kOtherAccount, kOtherAccount), 0);

  std::string output;
  ASSERT_EQ(
      runAsNobody({testsupport::setupProgram(), "--name", "Job", "--source", source, "--storage", storage}, output), 0)
      << output;
  ASSERT_EQ(runAsNobody({testsupport::tessalyProgram(), "-backup-now", "Job"}, output), 0) << output;

  takeRunLogs();
  // With wardend: every item as it was, owners included.
  const std::string withDaemon = work.sub("with-daemon");
  std::filesystem::create_directories(withDaemon);
  ASSERT_EQ(chown(withDaemon.c_str(), kNobodyId, kNobodyId), 0);
  EXPECT_EQ(runAsNobody({testsupport::tessalyProgram(), "-restore-newest", "Job", withDaemon}, output), 0) << output;
  const std::string restored = withDaemon + source;
  for (const char* item : {"/theirs", "/theirs/a.txt", "/theirs/deeper", "/theirs/deeper/b.txt", "/their-file.txt"})
    EXPECT_EQ(ownerOf(restored + item), kOtherAccount) << item;
  EXPECT_EQ(ownerOf(restored + "/mine.txt"), kNobodyId);

  // Without it: the same tree, each owner that could not be given named, and status 3.
  wardend.process().signal(SIGTERM);
  int exitCode = -1;
  ASSERT_TRUE(wardend.process().waitForExit(20, exitCode));
  const std::string without = work.sub("without-daemon");
  std::filesystem::create_directories(without);
  ASSERT_EQ(chown(without.c_str(), kNobodyId, kNobodyId), 0);
  takeRunLogs();
  EXPECT_EQ(runAsNobody({testsupport::tessalyProgram(), "-restore-newest", "Job", without}, output), 3) << output;
  EXPECT_NE(output.find("item(s) not restored"), std::string::npos) << output;
  const std::string log = takeRunLogs();
  const std::string second = without + source;
  for (const char* item : {"/theirs", "/theirs/a.txt", "/theirs/deeper/b.txt", "/their-file.txt"}) {
    EXPECT_EQ(ownerOf(second + item), kNobodyId) << item;
    EXPECT_NE(log.find(second + item + " "), std::string::npos) << item << "\n" << log;
  }
  EXPECT_EQ(log.find(second + "/mine.txt "), std::string::npos) << log;
  std::string bytes;
  EXPECT_TRUE(readFileBytes(second + "/theirs/deeper/b.txt", bytes));
  EXPECT_EQ(bytes, "deeper");
  EXPECT_TRUE(readFileBytes(second + "/their-file.txt", bytes));
  EXPECT_EQ(bytes, "one of theirs in a folder of mine");
}
