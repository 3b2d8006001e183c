// The ground of the file-system fixtures: a fresh temporary folder and small helpers to reach, write
// and read items in it with the system's own calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "foundation/TString.h"
#include "tests/support/TempFolder.h"

class TempFolderTest : public ::testing::Test {
 protected:
  // The path of `name` inside the temporary folder, as the file system takes it.
  TString p(const std::string& name) const { return TString(folder.sub(name).c_str()); }
  std::string s(const std::string& name) const { return folder.sub(name); }

  void write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(testsupport::writeFileBytes(folder.sub(name), bytes)) << name;
  }
  std::string read(const std::string& name) {
    std::string bytes;
    if (!testsupport::readFileBytes(folder.sub(name), bytes)) return "<missing>";
    return bytes;
  }
  bool exists(const std::string& name) {
    struct stat st;
    return lstat(folder.sub(name).c_str(), &st) == 0;
  }

  testsupport::CTempFolder folder;
};
