// The headless program's own account of a backup (the real Tessaly and tessaly-setup): the items its
// last line counts are the items the run stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/BuildPaths.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using testsupport::runToolCollecting;
using testsupport::writeFileBytes;

namespace {

// The count of "<job> finished: <n> items" in the program's output; -1 when there is no such line.
long long finishedItems(const std::string& output) {
  const std::string marker = "Job finished: ";
  const size_t at = output.rfind(marker);
  if (at == std::string::npos) return -1;
  return std::stoll(output.substr(at + marker.size()));
}

// The job "Job" set up on `source` with a storage in `work` (zip packs "yes" or "no"), then its first
// backup; `stored` is the count of items that backup finished with, `output` what it printed.
void setUpAndBackUp(const CTempFolder& work, const std::string& source, const char* packs, long long& stored,
                    std::string& output) {
  ASSERT_EQ(runToolCollecting({testsupport::setupProgram(), "--name", "Job", "--source", source, "--storage",
                               work.sub("storage"), "--zip-packs", packs}, "", output), 0)
      << output;
  ASSERT_EQ(runToolCollecting({testsupport::tessalyProgram(), "-backup-now", "Job"}, "", output), 0) << output;
  stored = finishedItems(output);
}

}  // namespace

// A first backup of a tree whose files are all empty counts as many items as one of the same tree
// with bytes in every file (an empty file was counted as one item less), with and without zip packs;
// a second backup of changed files counts just those.
TEST(HeadlessBackup, AFirstBackupCountsEveryStoredItemEmptyFilesToo) {
  for (const char* packs : {"no", "yes"}) {
    long long counted[2] = {-1, -1};
    for (const bool empty : {false, true}) {
      SCOPED_TRACE(std::string("zip packs ") + packs + (empty ? ", empty files" : ", files with bytes"));
      testsupport::CRedirectedSystem system;
      CTempFolder work;
      const std::string source = work.sub("source");
      // Three folders of four files and a folder inside each: 16 items below the source.
      for (int folder = 0; folder < 3; ++folder) {
        const std::string path = source + "/d" + std::to_string(folder);
        std::filesystem::create_directories(path + "/inner");
        for (int file = 0; file < 4; ++file)
          ASSERT_TRUE(writeFileBytes(path + "/f" + std::to_string(file), empty ? "" : "bytes"));
      }
      std::string output;
      ASSERT_EQ(runToolCollecting({testsupport::setupProgram(), "--name", "Job", "--source", source, "--storage",
                                   work.sub("storage"), "--zip-packs", packs}, "", output), 0)
          << output;
      ASSERT_EQ(runToolCollecting({testsupport::tessalyProgram(), "-backup-now", "Job"}, "", output), 0) << output;
      counted[empty] = finishedItems(output);
      // The source's own folder and the 18 items below it, whatever the folders on the way to it add.
      EXPECT_GE(counted[empty], 19) << output;

      ASSERT_TRUE(writeFileBytes(source + "/d1/f2", empty ? "now with bytes" : ""));
      ASSERT_EQ(runToolCollecting({testsupport::tessalyProgram(), "-backup-now", "Job"}, "", output), 0) << output;
      EXPECT_GE(finishedItems(output), 1) << output;
    }
    EXPECT_EQ(counted[0], counted[1]) << "zip packs " << packs;
  }
}

// A restore counts what it writes, once: the restore of a first backup's newest generation counts as
// many items as that backup stored (it counted every item and byte twice: the folders' records kept
// the backup's own counts, and the restore added its own to them), with and without zip packs.
TEST(HeadlessRestore, CountsTheItemsItWritesOnce) {
  for (const char* packs : {"no", "yes"}) {
    SCOPED_TRACE(std::string("zip packs ") + packs);
    testsupport::CRedirectedSystem system;
    CTempFolder work;
    const std::string source = work.sub("source");
    for (int folder = 0; folder < 3; ++folder) {
      const std::string path = source + "/d" + std::to_string(folder);
      std::filesystem::create_directories(path);
      for (int file = 0; file < 4; ++file)
        ASSERT_TRUE(writeFileBytes(path + "/f" + std::to_string(file), std::string(100 * (file + 1), 'x')));
    }
    std::string output;
    long long stored = 0;
    ASSERT_NO_FATAL_FAILURE(setUpAndBackUp(work, source, packs, stored, output));
    ASSERT_GE(stored, 16) << output;
    ASSERT_EQ(
        runToolCollecting({testsupport::tessalyProgram(), "-restore-newest", "Job", work.sub("target")}, "", output), 0)
        << output;
    EXPECT_EQ(stored, finishedItems(output)) << output;
  }
}

// A verification counts each item of the generations it checks once, as the backup that stored them
// and the restore that writes them back count them: links and empty files too, also inside the small
// folders kept whole in a zip pack (the links there, stored as their node only, went uncounted).
TEST(HeadlessVerify, CountsWhatTheBackupAndTheRestoreCount) {
  for (const char* packs : {"no", "yes"}) {
    SCOPED_TRACE(std::string("zip packs ") + packs);
    testsupport::CRedirectedSystem system;
    CTempFolder work;
    const std::string source = work.sub("source");
    for (int folder = 0; folder < 3; ++folder) {
      const std::string path = source + "/d" + std::to_string(folder);
      std::filesystem::create_directories(path);
      for (int file = 0; file < 3; ++file)
        ASSERT_TRUE(writeFileBytes(path + "/f" + std::to_string(file), std::string(100 * (file + 1), 'x')));
      ASSERT_TRUE(writeFileBytes(path + "/empty", ""));
      std::filesystem::create_symlink("f0", path + "/to-f0");
      std::filesystem::create_symlink("../nowhere", path + "/dangling");
    }
    std::string output;
    long long stored = 0;
    ASSERT_NO_FATAL_FAILURE(setUpAndBackUp(work, source, packs, stored, output));
    ASSERT_GE(stored, 21) << output;
    ASSERT_EQ(runToolCollecting({testsupport::tessalyProgram(), "-verify", "Job"}, "", output), 0) << output;
    EXPECT_EQ(stored, finishedItems(output)) << "verify\n" << output;
    ASSERT_EQ(
        runToolCollecting({testsupport::tessalyProgram(), "-restore-newest", "Job", work.sub("target")}, "", output), 0)
        << output;
    EXPECT_EQ(stored, finishedItems(output)) << "restore\n" << output;
  }
}
