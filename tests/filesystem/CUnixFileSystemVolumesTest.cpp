/*
 * Compares what the Unix file system reports about mount points and volumes with the machine's own
 * answers. Expected values come from stat, statvfs and the parsed mount table where they depend on
 * the machine, and are constants where a test mounts a volume of a known kind. Mounting may not be
 * possible where the tests run, so the parts that need a mount skip themselves with the reason.
 * Two calls are exercised: getMountPoints, which fills two parallel lists, and statMountPoint,
 * which adds keys to a map.
 */
#include <errno.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "platform/volumes.h"
#include "tests/filesystem/UnixFixture.h"
#include "tests/support/LoopMount.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TmpfsMount.h"

namespace {

// Going through uint32_t keeps the low 32 bits of st_dev, so the result can be compared with the
// int32_t devices of the listing. A failed stat gives -1.
int32_t deviceOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int32_t>(static_cast<uint32_t>(st.st_dev));
}

// The marker keeps a missing key apart from a key with an empty value, and shows up in the failure
// text.
std::string value(const map<TString, TString>& m, const char* key) {
  const TString* v = m.lookup(key);
  return v ? std::string(v->c_str()) : "<absent>";
}

// The mount table's line for a mount point (the last one: it is on top).
platform::SMountEntry entryOf(const std::string& mountPoint) {
  std::vector<platform::SMountEntry> table;
  platform::readMountTable(table);
  // Without a match this default entry is returned, so callers compare against its initial fields.
  platform::SMountEntry found;
  for (auto& e : table)
    if (e.mountPoint == mountPoint) found = e;
  return found;
}

}  // namespace

using UnixVolumes = UnixFileSystemTest;

TEST_F(UnixVolumes, MountPointsListTheRootAsEmptyWithItsDevice) {
  testsupport::CTmpfsMount mount;
  list<TString> points;
  list<int32_t> devices;
  // One entry is put in both lists beforehand, so position 0 pairs "kept" with 7 and the lists
  // stay in step for the walk below.
  points.addTail("kept");
  devices.addTail(7);
  EErrorCode status;
  fs.getMountPoints("/", points, devices, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  ASSERT_EQ(points.count(), devices.count());
  EXPECT_EQ(*points.begin(), "kept");  // appended to, not emptied

  bool root = false, tmpfs = false;
  auto device = devices.begin();
  // The two iterators advance together; the count assertion above is what keeps `device` valid up
  // to the last point.
  for (auto point = points.begin(); point != points.end(); ++point, ++device) {
    // The root is looked for under the empty string, and one entry with the right device is enough
    // even if several are listed.
    if (*point == "") root = root || *device == deviceOf("/");
    if (mount.mounted() && *point == mount.path().c_str()) tmpfs = *device == deviceOf(mount.path());
    EXPECT_FALSE(point->length() > 1 && point->endsWith("/")) << point->c_str();
  }
  EXPECT_TRUE(root);
  // Skipping comes this late so that the checks of the root run even where nothing can be mounted.
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  EXPECT_TRUE(tmpfs);
}

TEST_F(UnixVolumes, AMountPointThatCannotBeExaminedIsLeftOut) {
  makeFolder("closed");
  // Mode 0700 shuts out other users, so nobody cannot reach the mount point inside, while root
  // still can.
  chmod(s("closed").c_str(), 0700);
  makeFolder("closed/mnt");
  testsupport::CTmpfsMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  // A second mount inside a folder only root may enter.
  ASSERT_EQ(::mount("tmpfs", s("closed/mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
  list<TString> asRoot, asNobody;
  list<int32_t> rootDevices, nobodyDevices;
  EErrorCode rootStatus, nobodyStatus;
  fs.getMountPoints("/", asRoot, rootDevices, rootStatus);
  const bool ran = testsupport::runAsNobody([&] { fs.getMountPoints("/", asNobody, nobodyDevices, nobodyStatus); });
  // Unmounting comes before the skip and the expectations, so no outcome below leaves a mount
  // inside the temporary folder. MNT_DETACH takes it out of the tree even if it is busy.
  umount2(s("closed/mnt").c_str(), MNT_DETACH);
  if (!ran) GTEST_SKIP() << "acting as nobody needs root";
  EXPECT_EQ(nobodyStatus.m_level, 0);
  auto has = [](const list<TString>& l, const std::string& path) {
    for (const TString& p : l)
      if (p == path.c_str()) return true;
    return false;
  };
  EXPECT_TRUE(has(asRoot, s("closed/mnt")));
  EXPECT_FALSE(has(asNobody, s("closed/mnt")));
  // The open mount must still be listed: one unreachable point drops out alone and does not cut
  // the listing short.
  EXPECT_TRUE(has(asNobody, mount.path()));
  EXPECT_EQ(asNobody.count(), nobodyDevices.count());
}

TEST_F(UnixVolumes, TheRootVolume) {
  map<TString, TString> volume;
  volume["kept"] = "1";
  EErrorCode status;
  fs.statMountPoint(p("."), volume, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  // The root's entry is compared with the volume of the temporary folder, so these expectations
  // require that folder to lie on the root volume.
  const platform::SMountEntry root = entryOf("/");
  struct statvfs space;
  ASSERT_EQ(statvfs(folder.path().c_str(), &space), 0);
  EXPECT_EQ(value(volume, "kept"), "1");
  EXPECT_EQ(value(volume, "attr_ftype"), root.typeName);
  EXPECT_EQ(value(volume, "attr_fdev"), root.source);
  // statvfs counts f_blocks in units of f_frsize, not f_bsize; the cast makes the product 64 bits
  // wide.
  EXPECT_EQ(value(volume, "attr_totalspace"), std::to_string(static_cast<long long>(space.f_blocks) * space.f_frsize));
  EXPECT_EQ(value(volume, "case-sensitive"), "yes");
  if (root.typeName == "ext4" || root.typeName == "xfs" || root.typeName == "btrfs") {
    EXPECT_EQ(value(volume, "journaled"), "yes");
  }
  // Either the scheme or why it is not known; on a volume made on a whole disk, the latter.
  EXPECT_NE(volume.contains("part_scheme"), volume.contains("part_scheme_err"));
  if (volume.contains("part_scheme_err")) {
    // rfind with position 0 can match only at the start, so this tests for a prefix; the reason
    // after it depends on the machine.
    EXPECT_EQ(value(volume, "part_scheme_err").rfind("cannot get partition scheme of /, ", 0), 0u)
        << value(volume, "part_scheme_err");
  }
}

TEST_F(UnixVolumes, MountedVolumesOfOtherKinds) {
  testsupport::CTmpfsMount tmpfs;
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.reason();
  map<TString, TString> volume;
  EErrorCode status;
  fs.statMountPoint(tmpfs.path().c_str(), volume, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(value(volume, "attr_ftype"), "tmpfs");
  EXPECT_EQ(value(volume, "attr_fdev"), "tmpfs");
  // 4 MiB is 4 * 1024 * 1024 = 4194304 bytes. Nothing is written to the mount here, so free space
  // equals total space.
  EXPECT_EQ(value(volume, "attr_totalspace"), "4194304");
  EXPECT_EQ(value(volume, "attr_freespace"), "4194304");
  EXPECT_EQ(value(volume, "journaled"), "no");
  EXPECT_EQ(value(volume, "case-sensitive"), "yes");
  EXPECT_EQ(value(volume, "part_scheme_err"),
            "cannot get partition scheme of " + tmpfs.path() + ", the volume (tmpfs) is not on a block device");

  testsupport::CLoopMount ext4(32, "ext4");
  SKIP_UNLESS_MOUNTED(ext4);
  // A second map is needed because statMountPoint keeps existing keys; values left from the tmpfs
  // could otherwise pass for those of ext4.
  map<TString, TString> loop;
  fs.statMountPoint(ext4.path().c_str(), loop, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  // The loop device's name differs from run to run, so it is taken from the mount table.
  const platform::SMountEntry entry = entryOf(ext4.path());
  EXPECT_EQ(value(loop, "attr_ftype"), "ext4");
  EXPECT_EQ(value(loop, "attr_fdev"), entry.source);
  EXPECT_EQ(value(loop, "journaled"), "yes");
  EXPECT_EQ(value(loop, "part_scheme_err"), "cannot get partition scheme of " + ext4.path() +
                                                 ", the volume lies on the whole device " + entry.source +
                                                 ", with no partition table above it");
}

TEST_F(UnixVolumes, AVfatVolumeFoldsCaseAndKeepsNoAttributes) {
  testsupport::CLoopMount vfat(32, "vfat");
  SKIP_UNLESS_MOUNTED(vfat);
  const std::string file = vfat.path() + "/f.txt";
  ASSERT_TRUE(testsupport::writeFileBytes(file, "x"));
  map<TString, TString> volume;
  EErrorCode status;
  fs.statMountPoint(vfat.path().c_str(), volume, status);
  ASSERT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(value(volume, "attr_ftype"), "vfat");
  EXPECT_EQ(value(volume, "case-sensitive"), "no");
  EXPECT_EQ(value(volume, "journaled"), "no");

  // Reading the attributes has to succeed and report none, although vfat can store neither
  // extended attributes nor an ACL.
  SAttributes a;
  fs.getAttr(file.c_str(), a, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(a.extendedAttributes.count(), 0u);
  EXPECT_FALSE(a.attributes.contains("attr_acl"));
}

TEST_F(UnixVolumes, AMissingPathLeavesTheMapAsItWas) {
  map<TString, TString> volume;
  volume["kept"] = "1";
  EErrorCode status;
  fs.statMountPoint(p("missing"), volume, status);
  EXPECT_EQ(status.m_message, sys("cannot statfs for mount point: " + s("missing"), ENOENT).c_str());
  // A count of 1 shows that the failure added no keys before it was noticed.
  EXPECT_EQ(volume.count(), 1u);
}
