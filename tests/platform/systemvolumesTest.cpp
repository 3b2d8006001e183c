/*
 * Checks which mounts count as the system's own, first with fixed pairs of type and mount point
 * and then against the real mount table. The second case reads that table twice, once raw and once
 * through readSystemVolumes, and compares the two, with a freshly mounted tmpfs as the
 * counterexample. It is skipped where a tmpfs cannot be mounted.
 */
#include "platform/systemvolumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/TmpfsMount.h"

namespace {

// Kernel types count wherever they are mounted, while for tmpfs the place decides. /run counts
// with the folders below it, but /tmp only itself, so /tmp/work is a user's volume. "/running" and
// "/proc-archive" guard against comparing bare text prefixes.
TEST(SystemVolumes, TheTypeDecidesAndTmpfsOnlyWhereTheSystemKeepsIt) {
  struct SCase {
    const char* type;
    const char* mountPoint;
    bool system;
  };
  const SCase cases[] = {
      {"proc", "/proc", true},
      {"proc", "/srv/chroot/proc", true},  // wherever it is mounted
      {"sysfs", "/sys", true},
      {"devtmpfs", "/dev", true},
      {"devpts", "/dev/pts", true},
      {"cgroup2", "/sys/fs/cgroup", true},
      {"mqueue", "/dev/mqueue", true},
      {"binfmt_misc", "/proc/sys/fs/binfmt_misc", true},
      {"autofs", "/net", true},
      {"tmpfs", "/run", true},
      {"tmpfs", "/run/user/1000", true},
      {"tmpfs", "/dev/shm", true},
      {"tmpfs", "/tmp", true},
      {"tmpfs", "/tmp/work", false},  // mounted there by someone, on purpose
      {"tmpfs", "/running", false},
      {"ext4", "/", false},
      {"ext4", "/proc-archive", false},
      {"vfat", "/boot/efi", false},
      {"overlay", "/", false},
  };
  for (const SCase& c : cases)
    EXPECT_EQ(platform::isSystemVolume(c.type, c.mountPoint), c.system) << c.type << " on " << c.mountPoint;
}

TEST(SystemVolumes, TheMachinesOwnTableExcludesItsKernelFileSystemsButNotAMountedTmpfs) {
  testsupport::CTmpfsMount tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();

  std::vector<platform::SMountEntry> table;
  ASSERT_EQ(platform::readMountTable(table), 0);
  std::vector<platform::SSystemVolume> volumes;
  ASSERT_EQ(platform::readSystemVolumes(volumes), 0);
  auto excluded = [&](const std::string& mountPoint) {
    return std::any_of(volumes.begin(), volumes.end(),
                       [&](const platform::SSystemVolume& v) { return v.mountPoint == mountPoint; });
  };
  // Every proc, sysfs and devtmpfs of the table is among them, with its reason.
  int kernel = 0;
  for (const platform::SMountEntry& entry : table) {
    if (entry.typeName != "proc" && entry.typeName != "sysfs" && entry.typeName != "devtmpfs") continue;
    ++kernel;
    EXPECT_TRUE(excluded(entry.mountPoint)) << entry.mountPoint;
  }
  // Without this an empty or misread table would pass, because the loop above would have checked
  // nothing.
  EXPECT_GT(kernel, 0) << "the table names no proc, sysfs or devtmpfs";
  for (const platform::SSystemVolume& v : volumes) EXPECT_EQ(v.reason, "system volume of type " + v.typeName);
  EXPECT_FALSE(excluded(tmpfs.path()));
}

}  // namespace
