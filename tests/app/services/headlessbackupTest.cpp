// The headless program's backups, run as processes (the real Tessaly and tessaly-setup): what their exit
// status tells about items a backup cannot keep.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/BuildPaths.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using testsupport::runToolCollecting;
using testsupport::writeFileBytes;

// A FIFO and a name that is not UTF-8 appear in a folder where nothing else changes: the backup that
// meets them, and the next one with no change at all, each name both and end with status 3, the rest
// stored.
TEST(HeadlessBackup, EveryRunThatSkipsItemsNamesThemAndEndsWithThree) {
  testsupport::CRedirectedSystem system;
  CTempFolder work;
  const std::string source = work.sub("source");
  std::filesystem::create_directories(source + "/docs");
  ASSERT_TRUE(writeFileBytes(source + "/docs/a.txt", "kept"));
  std::string output;
  ASSERT_EQ(runToolCollecting({testsupport::setupProgram(), "--name", "Job", "--source", source, "--storage",
                               work.sub("storage")}, "", output), 0)
      << output;
  ASSERT_EQ(runToolCollecting({testsupport::tessalyProgram(), "-backup-now", "Job"}, "", output), 0) << output;

  ASSERT_EQ(::mkfifo((source + "/docs/pipe").c_str(), 0600), 0);
  ASSERT_TRUE(writeFileBytes(source + "/docs/bad\xff.txt", "bytes"));
  for (const char* round : {"the items appear", "nothing changed since"}) {
    SCOPED_TRACE(round);
    EXPECT_EQ(runToolCollecting({testsupport::tessalyProgram(), "-backup-now", "Job"}, "", output), 3) << output;
    EXPECT_NE(output.find("the backup completed, 2 item(s) not done"), std::string::npos) << output;
    EXPECT_NE(output.find(source + "/docs/pipe: it is a FIFO, socket or device node"), std::string::npos) << output;
    EXPECT_NE(output.find(source + "/docs/bad%FF.txt: its name is not valid UTF-8"), std::string::npos) << output;
  }
}
