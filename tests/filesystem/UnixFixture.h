// The fixture the Unix file-system tests share: a file system set up on a fresh temporary folder, with
// a recording feedback, and small helpers to build and read items with the system's own calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "filesystem/CUnixFileSystem.h"
#include "platform/fileflags.h"
#include "tests/filesystem/FolderFixture.h"
#include "tests/support/RecordingFeedback.h"
#include "tests/support/TStringPrinter.h"

class UnixFileSystemTest : public TempFolderTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    fs.setup(CStorageLocation(folder.path().c_str()), "", "");
    fs.setFeedback(&feedback);
  }
  void TearDown() override {
    EErrorCode ignored;
    fs.destroy(ignored);
  }

  void makeFolder(const std::string& name) { ASSERT_EQ(mkdir(folder.sub(name).c_str(), 0755), 0) << name; }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), folder.sub(name).c_str()), 0) << name;
  }

  // The BSD flags of an item (immutable 0x2, append-only 0x4), read with the platform layer.
  uint32_t flagsOf(const std::string& path) {
    uint32_t flags = 0xFFFFFFFF;
    platform::readFileFlags(path.c_str(), flags);
    return flags;
  }

  // The message a failed system call gives: "<text> (<system text> (error <n>))".
  static std::string sys(const std::string& text, int error) {
    return text + " (" + strerror(error) + " (error " + std::to_string(error) + "))";
  }

  CUnixFileSystem fs;
  testsupport::CRecordingFeedback feedback;
};

// Skips a test that lifts immutable or append-only flags when this machine cannot set them.
#define REQUIRE_FLAG_SUPPORT(path)                                                       \
  do {                                                                                   \
    if (geteuid() != 0) GTEST_SKIP() << "setting immutable flags needs root";            \
    if (platform::setFileFlags((path).c_str(), platform::UF_IMMUTABLE) != 0)             \
      GTEST_SKIP() << "the file system of the temporary folder keeps no immutable flag"; \
    platform::setFileFlags((path).c_str(), 0);                                           \
  } while (0)
