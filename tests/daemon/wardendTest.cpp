// The daemon as a real process, started from its executable.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"

namespace {

const char* const kSettingsText = "/Users/Shared/tessaly/server.settings";

}  // namespace

TEST(Wardend, CorruptSettingsEndTheStartWithOneLineAndExitCodeZero) {
  testsupport::CWardendProcess daemon;
  const std::string settings = daemon.fixedPath(kSettingsText);
  std::filesystem::create_directories(daemon.fixedPath("/Users/Shared/tessaly"));
  ASSERT_TRUE(testsupport::writeFileBytes(settings, std::string(40, '\x5A')));
  ASSERT_EQ(chmod(settings.c_str(), 0600), 0);

  ASSERT_TRUE(daemon.start(WARDEND_PROGRAM, false));
  int exitCode = -1;
  ASSERT_TRUE(daemon.waitForExit(30, exitCode)) << daemon.log();
  EXPECT_EQ(exitCode, 0);
  const std::string log = daemon.log();
  EXPECT_EQ(log.rfind("unable to load settings:  cannot load CServerSessings, ", 0), 0u) << log;
  EXPECT_EQ(daemon.countLogLines(""), 1) << log;
  EXPECT_FALSE(testsupport::tcpPortListens(daemon.commandPort()));
}
