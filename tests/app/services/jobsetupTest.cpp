#include "app/setup/jobsetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/services/CHeadlessApplication.h"
#include "tests/support/TempFolder.h"

namespace {

bool parse(std::vector<const char*> arguments, SJobSetup& setup, std::string& error) {
  arguments.insert(arguments.begin(), "tessaly-setup");
  return parseJobSetup(static_cast<int>(arguments.size()), arguments.data(), setup, error);
}

}  // namespace

TEST(jobsetup, OptionsAreReadAndWrongOnesRefusedWithTheirReason) {
  SJobSetup setup;
  std::string error;
  ASSERT_TRUE(parse({"--source", "/s", "--storage", "/b", "--threads", "7"}, setup, error)) << error;
  EXPECT_STREQ("Sample", setup.m_name.c_str());
  EXPECT_STREQ("/s", setup.m_source.c_str());
  EXPECT_STREQ("/b", setup.m_storage.c_str());
  EXPECT_EQ(7, setup.m_threads);

  struct SCase {
    std::vector<const char*> arguments;
    const char* reason;
  };
  const SCase cases[] = {
      {{"--source", "/s", "--storage", "/b", "--threads", "abc"}, "--threads takes a whole number"},
      {{"--source", "/s", "--storage", "/b", "--threads", "4x"}, "--threads takes a whole number"},
      {{"--source", "/s", "--storage", "/b", "--threads", "0"}, "--threads takes a whole number"},
      {{"--source", "/s", "--storage", "/b", "--threads"}, "option --threads needs a value"},
      {{"--source", "/s", "--storage"}, "option --storage needs a value"},
      {{"--name", "", "--source", "/s", "--storage", "/b"}, "option --name needs a value"},
      {{"--source", "/s", "--storage", "/b", "--verbose", "1"}, "unknown option --verbose"},
      {{"--source", "/s"}, "both --source and --storage are needed"},
  };
  for (const SCase& item : cases) {
    SCOPED_TRACE(item.reason);
    SJobSetup refused;
    EXPECT_FALSE(parse(item.arguments, refused, error));
    EXPECT_NE(std::string::npos, error.find(item.reason)) << error;
  }
}

// A source that is not there, or not a folder, is refused before the job list is touched.
TEST(jobsetup, ASourceThatIsMissingOrNoFolderIsRefused) {
  testsupport::CRedirectedSystem system;
  testsupport::CTempFolder work;
  ASSERT_TRUE(testsupport::writeFileBytes(work.sub("file"), "x"));
  const std::pair<std::string, const char*> cases[] = {{work.sub("gone"), "does not exist"},
                                                       {work.sub("file"), "is not a folder"}};
  for (const auto& [source, reason] : cases) {
    SJobSetup setup;
    setup.m_name = TString("Job");
    setup.m_source = TString(source.c_str());
    setup.m_storage = TString(work.sub("storage").c_str());
    CHeadlessApplication keychain;
    EErrorCode status;
    setUpJob(setup, keychain, status);
    ASSERT_TRUE(status.isFailure());
    EXPECT_NE(std::string::npos, std::string(status.m_message.c_str()).find("source folder " + source + " " + reason))
        << status.m_message.c_str();
    struct stat info;
    EXPECT_NE(0, ::stat(work.sub("storage").c_str(), &info));
  }
}
