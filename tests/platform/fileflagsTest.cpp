/*
 * Sets and reads BSD-style file flags on real files and compares the result with what lsattr
 * shows. The fixture gives each test a small file in a temporary folder of its own and clears the
 * flags afterwards; without root the tests are skipped. Covered are the form taking a path, the
 * form taking a folder descriptor with a name, symbolic links, missing items and a caller without
 * privileges.
 */
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/fileflags.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

class FileFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "changing immutable and append-only flags needs root";
    file = folder.sub("f");
    ASSERT_TRUE(testsupport::writeFileBytes(file, "abc"));
  }
  // Runs before the members are destroyed. Immutable or append-only files cannot be unlinked, even
  // by root, and those flags on the folder protect its entries too, so both are cleared first.
  // After a skipped SetUp the file name is still empty.
  void TearDown() override {
    if (!file.empty()) setFileFlags(file.c_str(), 0);
    setFileFlags(folder.path().c_str(), 0);
  }
  testsupport::CTempFolder folder;
  std::string file;
};

}  // namespace

TEST_F(FileFlags, SetAndReadBackAgreeWithTheSystemTool) {
  struct {
    uint32_t set;
    uint32_t readBack;
    const char* letters;  // that lsattr must show
  } cases[] = {
      {UF_IMMUTABLE, UF_IMMUTABLE, "i"},
      {UF_APPEND, UF_APPEND, "a"},
      {UF_IMMUTABLE | UF_APPEND | UF_NODUMP, UF_IMMUTABLE | UF_APPEND | UF_NODUMP, "iad"},
      {SF_IMMUTABLE, UF_IMMUTABLE, "i"},
      {UF_HIDDEN, 0, ""},  // no equivalent here: ignored
      {0, 0, ""},
  };
  // The rows share one file, so each call must replace the flags the row before left: UF_HIDDEN,
  // which maps to nothing, still has to clear the immutable flag set just before.
  for (auto& c : cases) {
    ASSERT_EQ(setFileFlags(file.c_str(), c.set), 0) << c.set;
    // Starts with bits set, so a read that leaves the variable alone cannot pass for the rows
    // expecting 0.
    uint32_t flags = 0xFFFF;
    ASSERT_EQ(readFileFlags(file.c_str(), flags), 0);
    EXPECT_EQ(flags, c.readBack) << c.set;
    std::string letters = testsupport::lsattrLetters(file);
    // Looks for the expected letters one by one, since lsattr may show others as well, such as e
    // for extents on ext4.
    for (const char* l = c.letters; *l; ++l) EXPECT_NE(letters.find(*l), std::string::npos) << letters;
    if (c.readBack == 0) {
      EXPECT_EQ(letters.find_first_of("iad"), std::string::npos) << letters;
    }
  }
}

TEST_F(FileFlags, DescriptorFormAndOtherBitsKept) {
  int dirFd = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirFd, 0);
  ASSERT_EQ(system(("chattr +d '" + file + "'").c_str()), 0);
  ASSERT_EQ(setFileFlagsAt(dirFd, "f", UF_NODUMP | UF_IMMUTABLE), 0);
  uint32_t flags = 0;
  ASSERT_EQ(readFileFlagsAt(dirFd, "f", flags), 0);
  EXPECT_EQ(flags, UF_NODUMP | UF_IMMUTABLE);
  // The folder itself through its own descriptor.
  ASSERT_EQ(setFileFlagsAt(dirFd, "", UF_APPEND), 0);
  ASSERT_EQ(readFileFlagsAt(dirFd, "", flags), 0);
  EXPECT_EQ(flags, UF_APPEND);
  EXPECT_EQ(setFileFlagsAt(dirFd, "", 0), 0);
  close(dirFd);
}

TEST_F(FileFlags, LinksCarryNoFlagsAndMissingItemsFail) {
  std::string link = folder.sub("l");
  ASSERT_EQ(symlink("f", link.c_str()), 0);
  uint32_t flags = 7;
  EXPECT_EQ(readFileFlags(link.c_str(), flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(setFileFlags(link.c_str(), 0), 0);  // nothing to change
  // Clearing flags on a link succeeds because it has none, while setting one is refused instead of
  // being passed on to the target.
  EXPECT_EQ(setFileFlags(link.c_str(), UF_IMMUTABLE), EOPNOTSUPP);
  // The link's target was not touched.
  ASSERT_EQ(readFileFlags(file.c_str(), flags), 0);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(readFileFlags(folder.sub("missing").c_str(), flags), ENOENT);
  EXPECT_EQ(setFileFlags(folder.sub("missing").c_str(), UF_IMMUTABLE), ENOENT);
}

TEST_F(FileFlags, UnprivilegedChangeIsRefused) {
  // Makes the unprivileged account the file's owner, so that EPERM stems from the missing
  // privilege to set this flag and not from ownership.
  ASSERT_EQ(chown(file.c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  int result = -1;
  uint32_t flags = 0;
  ASSERT_TRUE(testsupport::runAsNobody([&] { result = setFileFlags(file.c_str(), UF_IMMUTABLE); }));
  EXPECT_EQ(result, EPERM);
  ASSERT_EQ(readFileFlags(file.c_str(), flags), 0);
  EXPECT_EQ(flags, 0u);
}
