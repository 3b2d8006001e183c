/*
 * Feeds made-up mount tables and a made-up sysfs tree to the functions that list local volumes and
 * removable media, and compares the paths they return with a table of cases. The mount lines and
 * the expected lists come from the same cases, so the order of the results is checked as well. The
 * whole table is tried at once, then the cases one by one behind the root line. Further tests
 * cover unusable tables, the machine's own mounts, the folders for removable volumes and the name
 * shown for a path.
 */
#include "platform/removablemedia.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/FixtureSysfs.h"
#include "tests/support/TempFolder.h"

namespace {

using testsupport::CFixtureSysfs;
using testsupport::CTempFolder;
using testsupport::writeFileBytes;

struct SVolumeCase {
  const char* what;
  const char* line;       // one line of the fixture mount table
  const char* local;      // the mount point mountedLocalVolumePaths lists for it, or null
  // Counts only where local is set, since both loops below test local first.
  bool removable;         // mountedRemovableMedia lists it too
  bool repeat = false;    // the line repeats the one before it (judged in the whole table only)
};

TEST(RemovableMedia, LocalVolumesAndRemovableMediaFromATableAndSysfs) {
  const SVolumeCase cases[] = {
      {"the root volume on a fixed disk", "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw", "/", false},
      {"a kernel file system", "23 22 0:21 / /proc rw - proc proc rw", nullptr, false},
      {"sysfs", "24 22 0:22 / /sys rw - sysfs sysfs rw", nullptr, false},
      {"a tmpfs where the system keeps one", "25 22 0:23 / /run rw - tmpfs tmpfs rw", nullptr, false},
      {"a tmpfs elsewhere has no device", "26 22 0:24 / /tmp/work rw - tmpfs tmpfs rw", nullptr, false},
      {"a network volume", "27 22 0:25 / /net/nas rw - nfs4 nas:/export rw", nullptr, false},
      {"a partition of a removable disk", "30 22 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw", "/media/u/STICK",
       true},
      {"a second mount on the same point is listed once", "31 30 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw",
       nullptr, false, true},
      {"an escaped mount point, another partition of it",
       "32 22 8:18 / /media/u/My\\040Disk rw - exfat /dev/sdb2 rw", "/media/u/My Disk", true},
      {"a whole removable disk without partitions", "33 22 8:32 / /media/u/WHOLE rw - vfat /dev/sdc rw",
       "/media/u/WHOLE", true},
      {"an optical disc", "34 22 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro", "/media/cdrom", true},
      {"a mapped device found by its numbers", "35 22 253:0 / /home rw - ext4 /dev/mapper/vg-home rw", "/home",
       false},
      {"a mapped device on a removable disk", "36 22 253:1 / /media/u/Crypt rw - ext4 /dev/mapper/luks-1 rw",
       "/media/u/Crypt", true},
      {"anonymous numbers: found by the source's name", "37 22 0:45 / /data rw - btrfs /dev/sdf2 rw", "/data",
       true},
      {"a device sysfs does not know", "38 22 8:49 / /media/u/NOSYSFS rw - vfat /dev/sdd1 rw",
       "/media/u/NOSYSFS", false},
      {"a disk whose removable entry cannot be read", "39 22 8:65 / /media/u/Odd rw - vfat /dev/sde1 rw",
       "/media/u/Odd", false},
      {"a disk without a removable entry", "40 22 8:81 / /media/u/Bare rw - vfat /dev/sdg1 rw", "/media/u/Bare",
       false},
      {"a loop device", "41 22 7:0 / /snap/core ro - squashfs /dev/loop0 ro", "/snap/core", false},
      {"a line not in the table's form", "garbage without fields", nullptr, false},
      {"a line without its separator", "42 22 8:1 / /broken rw ext4 /dev/sda1 rw", nullptr, false},
      {"a bare /dev/ source", "43 22 8:97 / /media/u/Empty rw - vfat /dev/ rw", nullptr, false},
  };

  // The third field of a mount line, such as 8:17, is the device number to be found in this tree.
  // No disk sdd is set up, so 8:49 leads nowhere and its volume is expected as local but not
  // removable.
  CFixtureSysfs sysfs;
  sysfs.disk("sda", "0");
  sysfs.partition("sda", "sda1", "8:1");
  sysfs.disk("sdb", "1");
  sysfs.partition("sdb", "sdb1", "8:17");
  sysfs.partition("sdb", "sdb2", "8:18");
  sysfs.disk("sdc", "1", "8:32");
  sysfs.disk("sr0", "1", "11:0");
  sysfs.disk("dm-0", "0", "253:0");
  sysfs.partition("sdb", "dm-1");  // stands in a removable disk's folder in this fixture
  // 253:1 leads to dm-1.
  ASSERT_EQ(::symlink("../../devices/pci0/block/sdb/dm-1", (sysfs.root() + "/dev/block/253:1").c_str()), 0);
  sysfs.disk("sdf", "1");
  // No number is given, as the mount line of sdf2 carries the anonymous 0:45. Only the source name
  // /dev/sdf2 leads from that line to the disk sdf, which is removable.
  sysfs.partition("sdf", "sdf2");
  sysfs.disk("sde", "dir");
  sysfs.partition("sde", "sde1", "8:65");
  sysfs.disk("sdg", "");
  sysfs.partition("sdg", "sdg1", "8:81");
  sysfs.disk("loop0", "0", "7:0");

  CTempFolder folder;
  std::string table;
  std::vector<std::string> local, removable;
  // Lines that must be skipped still go into the table's text but add no expected path, so a
  // wrongly accepted line shows up as an extra entry.
  for (const SVolumeCase& c : cases) {
    table += std::string(c.line) + "\n";
    if (c.local) local.push_back(c.local);
    if (c.local && c.removable) removable.push_back(c.local);
  }
  const std::string tablePath = folder.sub("mountinfo");
  ASSERT_TRUE(writeFileBytes(tablePath, table));

  // The stale entry must be gone afterwards: the result replaces what the vector held instead of
  // being appended to it.
  std::vector<std::string> found{"stale"};
  ASSERT_EQ(platform::mountedLocalVolumePaths(found, tablePath), 0);
  EXPECT_EQ(found, local);
  found = {"stale"};
  ASSERT_EQ(platform::mountedRemovableMedia(found, sysfs.root(), tablePath), 0);
  EXPECT_EQ(found, removable);

  // Each case alone, so a failure names it.
  for (const SVolumeCase& c : cases) {
    // Behind the root line alone, a repeated mount would be the first on its point and would be
    // listed, against its null local.
    if (c.repeat) continue;
    // The root line keeps the table readable when the case's own line is garbage; a table with
    // garbage alone gives ENOENT, as the next test expects.
    ASSERT_TRUE(writeFileBytes(tablePath, std::string(cases[0].line) + "\n" + c.line + "\n"));
    std::vector<std::string> expectLocal{"/"}, expectRemovable;
    // The first case is the root line itself, so its table holds that line twice and "/" is still
    // expected once.
    if (c.local && c.local != std::string("/")) expectLocal.push_back(c.local);
    if (c.local && c.removable) expectRemovable.push_back(c.local);
    ASSERT_EQ(platform::mountedLocalVolumePaths(found, tablePath), 0) << c.what;
    EXPECT_EQ(found, expectLocal) << c.what;
    ASSERT_EQ(platform::mountedRemovableMedia(found, sysfs.root(), tablePath), 0) << c.what;
    EXPECT_EQ(found, expectRemovable) << c.what;
  }
}

// What decides the error is whether a line can be parsed, not whether a volume is left: a table
// with only /proc gives 0 and an empty list. The output is emptied on failure too.
TEST(RemovableMedia, ATableThatCannotBeReadIsAnErrnoValue) {
  CTempFolder folder;
  struct SCase {
    const char* what;
    std::string table;
    const char* bytes;  // null: no file
    int error;
  };
  const SCase cases[] = {
      {"a missing table", folder.sub("missing"), nullptr, ENOENT},
      {"an empty table", folder.sub("empty"), "", ENOENT},
      {"a table without one readable line", folder.sub("garbage"), "garbage\n", ENOENT},
      {"a table of system volumes only", folder.sub("system"), "23 22 0:21 / /proc rw - proc proc rw\n", 0},
  };
  for (const SCase& c : cases) {
    if (c.bytes) {
      ASSERT_TRUE(writeFileBytes(c.table, c.bytes));
    }
    std::vector<std::string> found{"stale"};
    EXPECT_EQ(platform::mountedLocalVolumePaths(found, c.table), c.error) << c.what;
    EXPECT_TRUE(found.empty()) << c.what;
    found = {"stale"};
    // The sysfs folder does not exist here, yet the result expected is the one the table alone
    // decides, including 0 for the system volumes.
    EXPECT_EQ(platform::mountedRemovableMedia(found, folder.sub("nosysfs"), c.table), c.error) << c.what;
    EXPECT_TRUE(found.empty()) << c.what;
  }
}

// Without path arguments the defaults apply. What is mounted differs between machines, so only
// relations between the two lists and the absence of system mounts are checked.
TEST(RemovableMedia, TheMachinesOwnTableAndSysfsAreRead) {
  std::vector<std::string> local, removable;
  ASSERT_EQ(platform::mountedLocalVolumePaths(local), 0);
  ASSERT_EQ(platform::mountedRemovableMedia(removable), 0);
  // Removable media are local volumes, in the same order.
  size_t at = 0;
  // The index only moves forward, which makes this a check of order as well as membership. With
  // local volumes /, /a, /b and removable media /b, /a, it stops at 2 for /b, then runs to 3 for
  // /a and the check fails.
  for (const std::string& path : removable) {
    while (at < local.size() && local[at] != path) ++at;
    EXPECT_LT(at, local.size()) << path;
  }
  for (const std::string& path : local) {
    EXPECT_NE(path, "/proc");
    EXPECT_NE(path, "/sys");
  }
}

// The redirect has to exist before the roots are asked for, since each expected path begins with
// its root.
TEST(RemovableMedia, RootsOfRemovableVolumesFollowTessalyRoot) {
  testsupport::CRedirectedSystem redirect;
  const std::vector<std::string> roots = platform::removableVolumeRoots();
  ASSERT_EQ(roots.size(), 3u);
  // The user's name is taken from the first result, so no account is fixed here; the second root
  // must then end in the same name.
  const std::string user = roots[0].substr(roots[0].rfind('/') + 1);
  EXPECT_FALSE(user.empty());
  EXPECT_EQ(roots[0], redirect.root() + "/media/" + user);
  EXPECT_EQ(roots[1], redirect.root() + "/run/media/" + user);
  EXPECT_EQ(roots[2], redirect.root() + "/mnt");
}

// The name is the last part of the path, and a trailing slash does not count: /media/u/STICK/
// gives STICK. A path of slashes alone gives "/" and not an empty name.
TEST(RemovableMedia, DisplayNameAtPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},           {"//", "/"},         {"/media/u/STICK", "STICK"}, {"/media/u/STICK/", "STICK"},
      {"/My Disk", "My Disk"}, {"relative", "relative"}, {"a/b", "b"},   {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::displayNameAtPath(c.first), c.second) << c.first;
}

}  // namespace
