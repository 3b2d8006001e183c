#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/filesync.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool exists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// A temporary file beside `path` holding `text`, open for writing.
int writtenTemporary(const std::string& temporary, const std::string& text) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0) << temporary << ": " << strerror(errno);
  EXPECT_TRUE(writeWhole(fd, text.data(), text.size()));
  return fd;
}

}  // namespace

// Published: the path holds the whole new text, the temporary name is gone.
TEST(PublishFile, ReplacesTheFileAndLeavesNoTemporary) {
  testsupport::CTempFolder folder;
  const std::string path = folder.sub("settings");
  const std::string temporary = path + ".new";
  std::ofstream(path) << "old";
  const int fd = writtenTemporary(temporary, "new text");
  EXPECT_EQ(publishFile(fd, true, temporary, path), EPublishStep::done);
  EXPECT_EQ(contentOf(path), "new text");
  EXPECT_FALSE(exists(temporary));
}

// A failed write or rename removes the temporary file and leaves the old file as it was.
TEST(PublishFile, AFailureKeepsTheOldFile) {
  testsupport::CTempFolder folder;
  const std::string path = folder.sub("settings");
  std::ofstream(path) << "old";
  const std::string temporary = path + ".new";

  int fd = writtenTemporary(temporary, "half");
  errno = ENOSPC;
  EXPECT_EQ(publishFile(fd, false, temporary, path), EPublishStep::write);
  EXPECT_EQ(errno, ENOSPC) << "the caller's failure stays what errno says";
  EXPECT_FALSE(exists(temporary));
  EXPECT_EQ(contentOf(path), "old");

  // A non-empty folder where the file should go: the rename cannot replace it.
  const std::string blocked = folder.sub("blocked");
  ASSERT_EQ(mkdir(blocked.c_str(), 0700), 0);
  std::ofstream(blocked + "/inside") << "kept";
  fd = writtenTemporary(temporary, "new");
  EXPECT_EQ(publishFile(fd, true, temporary, blocked), EPublishStep::rename);
  EXPECT_NE(errno, 0);
  EXPECT_FALSE(exists(temporary));
  EXPECT_EQ(contentOf(blocked + "/inside"), "kept");
}
