/*
 * Writes small disk images into a temporary folder and checks which partition table type is read
 * from each, then that paths without a usable volume give an error text instead of a scheme. One
 * loop runs all the image cases, and the failing reads follow it. Several outputs start as
 * "unchanged", which shows whether a call wrote to them.
 */
#include "platform/partitions.h"

#include <gtest/gtest.h>
#include <errno.h>

#include <string>

#include "tests/support/TempFolder.h"

using namespace platform;

// Disk images with the first two blocks of each kind of table, read as a disk would be.
TEST(Partitions, TableTypeFromTheFirstBlocks) {
  testsupport::CTempFolder folder;
  auto image = [](unsigned blockSize) { return std::string(2 * blockSize + 512, '\0'); };
  struct {
    const char* name;
    unsigned blockSize;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"gpt", 512, image(512), "gpt"},  {"gpt4k", 4096, image(4096), "gpt"}, {"dos", 512, image(512), "dos"},
      {"mac", 512, image(512), "mac"},  {"none", 512, image(512), ""},
  };
  cases[0].bytes.replace(512, 8, "EFI PART");
  cases[0].bytes[510] = 0x55;  // a GPT disk also carries a protective DOS table
  cases[0].bytes[511] = static_cast<char>(0xAA);
  // The signature opens the second block, so its offset follows the block size: 512 in the first
  // case, 4096 here.
  cases[1].bytes.replace(4096, 8, "EFI PART");
  cases[2].bytes[510] = 0x55;
  cases[2].bytes[511] = static_cast<char>(0xAA);
  cases[3].bytes.replace(0, 2, "ER");
  cases[3].bytes.replace(512, 2, "PM");
  for (auto& c : cases) {
    const std::string path = folder.sub(c.name);
    ASSERT_TRUE(testsupport::writeFileBytes(path, c.bytes));
    std::string type = "unchanged";
    EXPECT_EQ(partitionTableType(path, c.blockSize, type), 0) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }

  std::string type;
  EXPECT_EQ(partitionTableType(folder.sub("missing"), 512, type), ENOENT);
  // 600 bytes hold the first block but only 88 bytes of the second, so two blocks cannot be read
  // and EIO is expected.
  ASSERT_TRUE(testsupport::writeFileBytes(folder.sub("short"), std::string(600, '\0')));
  EXPECT_EQ(partitionTableType(folder.sub("short"), 512, type), EIO);
}

TEST(Partitions, VolumesWithoutAScheme) {
  std::string scheme = "unchanged", failure;
  EXPECT_FALSE(partitionScheme("/proc", scheme, failure));
  EXPECT_EQ(failure, "cannot get partition scheme of /proc, the volume (proc) is not on a block device");
  EXPECT_FALSE(partitionScheme("/no/such/mount", scheme, failure));
  EXPECT_EQ(failure, "cannot get partition scheme of /no/such/mount, it is not a mount point");
  EXPECT_EQ(scheme, "unchanged");
}
