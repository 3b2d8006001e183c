// The watchers of the computer's environment: the mount table, the network links, the USB volumes and
// the owners of processes.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/mounttablewatcher.h"
#include "platform/networklinkwatcher.h"
#include "platform/processes.h"
#include "platform/removablemedia.h"
#include "platform/runloop.h"
#include "tests/support/FixtureSysfs.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

namespace {

using testsupport::CFixtureSysfs;
using testsupport::CTempFolder;
using testsupport::CTmpfsMount;
using testsupport::writeFileBytes;

// How long a test looks for work that should not be there: the loop polls its sources only when it
// is given some time (a wait of 0 returns before polling).
constexpr double kLook = 0.02;

// Runs the thread's loop until `done` holds or about ten seconds passed.
template <class F>
bool runLoopUntil(F done) {
  // The condition is asked before each turn and once more at the end, so it must not have side
  // effects. 100 turns of 0.1 s give the limit.
  for (int turn = 0; turn < 100 && !done(); ++turn) platform::runRunLoopOnce(0.1);
  return done();
}

// Turns a change into a short text such as "+/media/u/STICK", so that kind, place and order can be
// compared in one go.
std::string describe(platform::EMountChange change, const platform::SMountEntry& entry) {
  return (change == platform::EMountChange::mounted ? "+" : "-") + entry.mountPoint;
}

// Real mounts are made, but in a mount namespace of their own, so the computer's table stays as it
// is. Where such a namespace can't be had, the test is skipped with the reason.
TEST(EnvironmentWatch, EachMountAndUnmountInAPrivateNamespaceIsReportedOnce) {
  std::string reason;
  const bool ran = testsupport::runInOwnMountNamespace(
      [] {
        std::vector<std::string> seen;
        platform::CMountTableWatcher watcher;
        // A mount namespace belongs to a thread, so the table is read through thread-self;
        // /proc/self would show the one of the main thread.
        ASSERT_EQ(watcher.open("/proc/thread-self/mountinfo",
                               [&](platform::EMountChange change, const platform::SMountEntry& entry) {
                                 seen.push_back(describe(change, entry));
                               }),
                  0);
        platform::addRunLoopSource(&watcher);
        // Optionals let a step create or destroy a mount at the moment it chooses; whatever is
        // left is unmounted when the function ends.
        std::optional<CTmpfsMount> first, second;
        // Each step changes the table and answers the one change it should be reported as.
        struct SStep {
          const char* what;
          std::function<std::string()> act;
        };
        const SStep steps[] = {
            {"mount one", [&] { return "+" + first.emplace().path(); }},
            {"mount another", [&] { return "+" + second.emplace().path(); }},
            {"unmount the first",
             [&] {
               // The path is copied before reset() destroys the object that owns it.
               const std::string path = first->path();
               first.reset();
               return "-" + path;
             }},
        };
        for (const SStep& step : steps) {
          seen.clear();
          // The mount point is known only once the step has run, so the step itself returns the
          // expected text.
          const std::string expected = step.act();
          // Catches a mount that failed, which would otherwise look like a change the watcher
          // missed.
          ASSERT_TRUE((!first || first->mounted()) && (!second || second->mounted())) << step.what;
          ASSERT_TRUE(runLoopUntil([&] { return !seen.empty(); })) << step.what;
          // Nothing more is pending once the change was served.
          EXPECT_EQ(platform::runRunLoopOnce(kLook), platform::ERunLoopResult::timedOut) << step.what;
          EXPECT_EQ(seen, std::vector<std::string>{expected}) << step.what;
        }
        // The loop was given the watcher's address, so it has to let go of it before the watcher
        // is destroyed.
        platform::removeRunLoopSource(&watcher);
      },
      reason);
  if (!ran) GTEST_SKIP() << reason;
}

// Calls perform() directly, without a loop, after rewriting a fixture table. Each step is compared
// with what the step before left, so their order matters.
TEST(EnvironmentWatch, AFixtureTableIsComparedLineByLineAndUnreadableLinesAreLeftOut) {
  CTempFolder folder;
  const std::string table = folder.sub("mountinfo");
  const std::string root = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
  const std::string stick = "30 22 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n";
  // The file holds \040, the way mountinfo writes a space, and the change must report the plain
  // name "My Disk".
  const std::string disk = "31 22 8:33 / /media/u/My\\040Disk rw - exfat /dev/sdc1 rw\n";
  struct SStep {
    const char* what;
    std::string table;
    std::vector<std::string> changes;
  };
  // The "/broken" line lacks the " - " separator and never becomes an entry, so its disappearance
  // in the third step gives no "-" either. When one volume replaces another, the unmount comes
  // first. The empty table in the last step counts as unreadable, as otherwise every volume would
  // be reported gone.
  const SStep steps[] = {
      {"a stick comes", root + stick, {"+/media/u/STICK"}},
      {"an unreadable line is no volume", root + stick + "garbage line\n31 22 8:33 / /broken rw ext4\n", {}},
      {"a second disk comes beside it", root + stick + disk, {"+/media/u/My Disk"}},
      {"options change: no new volume", root + "30 22 8:17 / /media/u/STICK ro - vfat /dev/sdb1 ro\n" + disk, {}},
      {"one goes while another comes", root + disk + "40 22 8:49 / /mnt/x rw - ext4 /dev/sdd1 rw\n",
       {"-/media/u/STICK", "+/mnt/x"}},
      {"the table cannot be read: nothing changes", "", {}},
  };
  ASSERT_TRUE(writeFileBytes(table, root));
  platform::CMountTableWatcher watcher;
  std::vector<std::string> seen;
  ASSERT_EQ(watcher.open(table, [&](platform::EMountChange change, const platform::SMountEntry& entry) {
    seen.push_back(describe(change, entry));
  }),
            0);
  // open() already reads the table, so the root line is the starting point the first step is
  // compared with.
  ASSERT_EQ(watcher.entries().size(), 1u);
  for (const SStep& step : steps) {
    seen.clear();
    ASSERT_TRUE(writeFileBytes(table, step.table));
    watcher.perform();
    EXPECT_EQ(seen, step.changes) << step.what;
  }
  platform::CMountTableWatcher missing;
  // Opening fails with the system's error number and leaves the watcher closed.
  EXPECT_EQ(missing.open(folder.sub("none"), nullptr), ENOENT);
  EXPECT_FALSE(missing.isOpen());
}

// Links are added and deleted in a private network namespace, so the computer's own network is not
// touched. The callback carries no details, so the test can only count its calls.
TEST(EnvironmentWatch, AddingAndDeletingALinkInANetworkNamespaceIsReportedOncePerChange) {
  std::string reason;
  const bool ran = testsupport::runInOwnNetworkNamespace(
      [] {
        int reports = 0;
        platform::CNetworkLinkWatcher watcher;
        ASSERT_EQ(watcher.open([&] { ++reports; }), 0);
        platform::addRunLoopSource(&watcher);
        std::string why;
        struct SStep {
          const char* what;
          std::function<bool(std::string&)> act;
        };
        // The steps build on each other: the address needs the link. Deleting the link takes the
        // address with it, two changes at once that must still arrive as one report.
        const SStep steps[] = {
            {"a link is added", [](std::string& r) { return testsupport::addStandaloneLink("watch0", r); }},
            {"it gets an address",
             [](std::string& r) { return testsupport::addIpv4Address("watch0", "10.77.0.1", 24, r); }},
            {"it is deleted with its address", [](std::string& r) { return testsupport::deleteLink("watch0", r); }},
        };
        for (const SStep& step : steps) {
          reports = 0;
          ASSERT_TRUE(step.act(why)) << step.what << ": " << why;
          ASSERT_TRUE(runLoopUntil([&] { return reports > 0; })) << step.what;
          // One more look at the loop after the first report, so that a second one for the same
          // change would be served and counted.
          EXPECT_EQ(platform::runRunLoopOnce(kLook), platform::ERunLoopResult::timedOut) << step.what;
          EXPECT_EQ(reports, 1) << step.what;
        }
        platform::removeRunLoopSource(&watcher);
      },
      reason);
  if (!ran) GTEST_SKIP() << reason;
}

// A volume is listed only if its device sits on a USB bus and its disk is marked removable; each
// case breaks one of these conditions or makes it unreadable.
TEST(EnvironmentWatch, UsbVolumesAreTheRemovableDisksOnAUsbBus) {
  struct SCase {
    const char* what;
    const char* line;
    bool usb;
  };
  // The last line reuses device 8:17, the USB stick. It would be listed if it were parsed, so only
  // the missing " - " separator keeps it out.
  const SCase cases[] = {
      {"the internal system disk", "22 1 8:1 / / rw - ext4 /dev/sda1 rw", false},
      {"a partition of a USB stick", "30 22 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw", true},
      {"a whole USB stick without partitions", "31 22 8:32 / /media/u/WHOLE rw - vfat /dev/sdc rw", true},
      {"a USB disk that is not removable", "32 22 8:49 / /media/u/BIG rw - ext4 /dev/sdd1 rw", false},
      {"an internal removable drive", "33 22 11:0 / /media/cdrom ro - iso9660 /dev/sr0 ro", false},
      {"a USB disk whose removable entry cannot be read", "34 22 8:65 / /media/u/Odd rw - vfat /dev/sde1 rw",
       false},
      {"a USB device sysfs does not know", "35 22 8:81 / /media/u/Gone rw - vfat /dev/sdf1 rw", false},
      {"an unreadable table line", "36 22 8:17 / /media/u/Twice rw vfat /dev/sdb1 rw", false},
  };
  // The fixture has a disk for every device number above except 8:81, which is left out on purpose
  // for the case sysfs does not know.
  CFixtureSysfs sysfs;
  sysfs.disk("sda", "0", nullptr);
  sysfs.partition("sda", "sda1", "8:1");
  sysfs.disk("sdb", "1", nullptr, testsupport::kUsbBus);
  sysfs.partition("sdb", "sdb1", "8:17", testsupport::kUsbBus);
  // This disk has a device number of its own because it is mounted whole; for the partitioned ones
  // the number is given with the partition.
  sysfs.disk("sdc", "1", "8:32", testsupport::kUsbBus);
  sysfs.disk("sdd", "0", nullptr, testsupport::kUsbBus);
  sysfs.partition("sdd", "sdd1", "8:49", testsupport::kUsbBus);
  sysfs.disk("sr0", "1", "11:0");
  // Serves the case whose removable entry can't be read: in doubt the disk is not taken for a USB
  // stick.
  sysfs.disk("sde", "dir", nullptr, testsupport::kUsbBus);
  sysfs.partition("sde", "sde1", "8:65", testsupport::kUsbBus);

  CTempFolder folder;
  const std::string table = folder.sub("mountinfo");
  for (const SCase& c : cases) {
    ASSERT_TRUE(writeFileBytes(table, std::string(cases[0].line) + "\n" + c.line + "\n"));
    // The old entry must vanish, which shows that the list is replaced and not added to. The
    // missing table further down clears it as well.
    std::vector<std::string> found{"stale"};
    ASSERT_EQ(platform::mountedUsbMedia(found, sysfs.root(), table), 0) << c.what;
    std::vector<std::string> expected;
    // Cuts the mount point out of the line, from the slash of " /m" up to " rw". In the stick's
    // line the lone "/" before it does not match, and "/media/u/STICK" remains.
    if (c.usb) expected.push_back(std::string(c.line).substr(std::string(c.line).find(" /m") + 1,
                                                             std::string(c.line).find(" rw") -
                                                                 std::string(c.line).find(" /m") - 1));
    EXPECT_EQ(found, expected) << c.what;
  }
  std::vector<std::string> found{"stale"};
  EXPECT_EQ(platform::mountedUsbMedia(found, sysfs.root(), folder.sub("missing")), ENOENT);
  EXPECT_TRUE(found.empty());
}

// The first number of the Uid line is the real id. A made-up folder takes the place of /proc, so
// owners and broken status files can be chosen freely.
TEST(EnvironmentWatch, TheOwnerOfAProcessIsItsRealUserId) {
  CTempFolder proc;
  struct SCase {
    const char* what;
    pid_t pid;
    const char* status;  // null: no folder for the pid
    int error;
    uid_t uid;
  };
  // 77 is the value set before each call: where an error is expected the id must still be 77, so
  // callers never see a half-read one. 99999999999 is more than a 32-bit id can hold and must not
  // be cut down to fit.
  const SCase cases[] = {
      {"a process of another account", 101, "Name:\tx\nUid:\t1234\t0\t0\t0\nGid:\t5\t5\t5\t5\n", 0, 1234},
      {"the real id counts, not the effective one", 102, "Uid:\t0\t1234\t1234\t1234\n", 0, 0},
      {"no Uid line", 103, "Name:\tx\nGid:\t5\n", EINVAL, 77},
      {"a Uid line without a number", 104, "Name:\tx\nUid:\tnobody\n", EINVAL, 77},
      {"a number beyond any id", 105, "Uid:\t99999999999\t0\t0\t0\n", EINVAL, 77},
      {"a name that only ends in Uid", 106, "XUid:\t5\t5\t5\t5\n", EINVAL, 77},
      {"no such process", 107, nullptr, ESRCH, 77},
      {"no process id", 0, nullptr, ESRCH, 77},
  };
  for (const SCase& c : cases) {
    // Without a status not even the folder is made, which is how an ended process looks, and the
    // answer is ESRCH.
    if (c.status) {
      ASSERT_EQ(mkdir(proc.sub(std::to_string(c.pid)).c_str(), 0755), 0);
      ASSERT_TRUE(writeFileBytes(proc.sub(std::to_string(c.pid) + "/status"), c.status));
    }
    uid_t uid = 77;
    EXPECT_EQ(platform::processRealUser(c.pid, uid, proc.path()), c.error) << c.what;
    EXPECT_EQ(uid, c.uid) << c.what;
  }
  uid_t own = 77;
  // With no folder given, the system's real process table is read, and the answer for this process
  // has to match getuid().
  ASSERT_EQ(platform::processRealUser(getpid(), own), 0);
  EXPECT_EQ(own, getuid());
}

}  // namespace
