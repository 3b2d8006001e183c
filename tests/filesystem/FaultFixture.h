// The Unix file-system fixture with a fault-injecting wrapper around its file system, and the sleeps
// of retry waits recorded instead of slept.
#pragma once

#include "tests/filesystem/UnixFixture.h"
#include "tests/support/CFaultFileSystem.h"
#include "tests/support/RecordedSleeps.h"

class FaultFileSystemTest : public UnixFileSystemTest {
 protected:
  using CFault = testsupport::CFaultFileSystem;

  void SetUp() override {
    UnixFileSystemTest::SetUp();
    fault.setFeedback(&feedback);
  }

  // The recorded feedback messages that begin with `prefix`.
  std::vector<std::string> messagesStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& text : feedback.texts())
      if (text.compare(0, prefix.size(), prefix) == 0) out.push_back(text);
    return out;
  }

  testsupport::CFaultFileSystem fault{&fs};
  testsupport::CRecordedSleeps sleeps;
};
