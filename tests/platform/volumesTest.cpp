/*
 * Checks reading the mount table and naming the file system type of the volume that holds a path.
 * The machine's own table serves as the reference for "/" and for a mounted tmpfs, while a written
 * file gives exact control over escapes, roots and device numbers.
 */
#include <gtest/gtest.h>
#include <errno.h>

#include "platform/volumes.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

using namespace platform;

TEST(Volumes, TypeNameOfTheVolumeThatHoldsAPath) {
  std::vector<SMountEntry> table;
  ASSERT_EQ(readMountTable(table), 0);
  std::string rootType;
  // The loop does not stop at the first match: when several mounts lie on "/", the last one listed
  // covers the others and is the one a path lookup sees.
  for (auto& e : table)
    if (e.mountPoint == "/") rootType = e.typeName;
  ASSERT_FALSE(rootType.empty());

  testsupport::CTempFolder folder;
  std::string name;
  EXPECT_EQ(volumeTypeName("/", name), 0);
  EXPECT_EQ(name, rootType);
  EXPECT_EQ(volumeTypeName("/proc/self", name), 0);
  EXPECT_EQ(name, "proc");

  // On failure the caller's string must keep its old value.
  std::string before = "unchanged";
  EXPECT_EQ(volumeTypeName(folder.sub("missing/deeper"), before), ENOENT);
  EXPECT_EQ(before, "unchanged");
}

TEST(Volumes, MountedTmpfsAndEscapedNames) {
  testsupport::CTmpfsMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  std::string name;
  // The counter is compared with its earlier value because other calls in this process raise it
  // too; one lookup must cost exactly one examination.
  long examined = volumeExaminations();
  ASSERT_EQ(volumeTypeName(mount.path(), name), 0);
  EXPECT_EQ(name, "tmpfs");
  EXPECT_EQ(volumeExaminations(), examined + 1);

  // A mount point with a blank in its name is listed decoded.
  testsupport::CTmpfsMount outer;
  if (!outer.mounted()) GTEST_SKIP() << outer.reason();
  std::vector<SMountEntry> table;
  ASSERT_EQ(readMountTable(table), 0);
  bool found = false;
  for (auto& e : table) found = found || (e.mountPoint == mount.path() && e.typeName == "tmpfs" && e.source == "tmpfs");
  EXPECT_TRUE(found);
}

TEST(Volumes, AMountTableFromAFile) {
  testsupport::CTempFolder folder;
  const std::string file = folder.sub("mountinfo");
  ASSERT_TRUE(testsupport::writeFileBytes(file,
                                          "22 1 8:1 / / rw - ext4 /dev/sda1 rw\nnot a line\n"
                                          "30 22 8:17 /sub /media/u/My\\040Disk rw shared:3 - vfat /dev/sdb1 rw\n"));
  std::vector<SMountEntry> table;
  ASSERT_EQ(readMountTable(table, file), 0);
  // Three lines were written and two entries come back: the malformed one is passed over without
  // failing the read.
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].mountPoint, "/media/u/My Disk");
  EXPECT_EQ(table[1].root, "/sub");
  EXPECT_EQ(table[1].source, "/dev/sdb1");
  // Checks both device numbers at once: 8:17 gives 8 * 1000 + 17 = 8017.
  EXPECT_EQ(table[1].major * 1000 + table[1].minor, 8017u);
  // The table still holds two entries here, so the check after this shows that a failed read
  // empties it.
  EXPECT_EQ(readMountTable(table, folder.sub("missing")), ENOENT);
  EXPECT_TRUE(table.empty());
}
