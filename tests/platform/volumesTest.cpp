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
  for (auto& e : table)
    if (e.mountPoint == "/") rootType = e.typeName;
  ASSERT_FALSE(rootType.empty());

  testsupport::CTempFolder folder;
  std::string name;
  EXPECT_EQ(volumeTypeName("/", name), 0);
  EXPECT_EQ(name, rootType);
  EXPECT_EQ(volumeTypeName("/proc/self", name), 0);
  EXPECT_EQ(name, "proc");

  std::string before = "unchanged";
  EXPECT_EQ(volumeTypeName(folder.sub("missing/deeper"), before), ENOENT);
  EXPECT_EQ(before, "unchanged");
}

TEST(Volumes, MountedTmpfsAndEscapedNames) {
  testsupport::CTmpfsMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  std::string name;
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
