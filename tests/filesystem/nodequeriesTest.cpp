/*
 * Checks the one-line description of a storage volume and the display texts of node types. The
 * volume cases call deviceInformation on a mounted tmpfs, on a path that does not exist and on a
 * storage whose capabilities exclude volume queries, and compare status and line after the call.
 * The type cases need no file system.
 */
#include "filesystem/nodequeries.h"

#include <errno.h>

#include "foundation/timeutil.h"
#include "tests/filesystem/UnixFixture.h"
#include "tests/support/TmpfsMount.h"

using NodeQueries = UnixFileSystemTest;

TEST_F(NodeQueries, DeviceInformationDescribesTheVolume) {
  testsupport::CTmpfsMount mount;
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  TString line = "unchanged";
  EErrorCode status;
  deviceInformation(&fs, mount.path().c_str(), line, status);
  EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
  EXPECT_EQ(line, "Device: tmpfs, file system type: tmpfs, available space: 4.00 MB, total space: 4.00 MB");

  // A failure of the volume's description is passed on and writes nothing.
  line = "unchanged";
  deviceInformation(&fs, p("missing"), line, status);
  EXPECT_EQ(status.m_message, sys("cannot statfs for mount point: " + s("missing"), ENOENT).c_str());
  EXPECT_EQ(line, "unchanged");
}

TEST_F(NodeQueries, DeviceInformationOfAStorageWithoutVolumes) {
  class CNoVolumeStat : public CUnixFileSystem {
   public:
    // The flag is added to the inherited capabilities; with it set, the override below must not be
    // called at all.
    uint32_t capabilities() override { return CUnixFileSystem::capabilities() | fs_nomountpointstat; }
    void statMountPoint(const TString&, map<TString, TString>&, EErrorCode& status) override {
      ++calls;
      status.setFailure("asked");
    }
    int calls = 0;
  } storage;
  TString line;
  EErrorCode status;
  // A failure left over from earlier must be cleared even though no volume is queried.
  status.setFailure("earlier");
  deviceInformation(&storage, "/", line, status);
  EXPECT_EQ(status.m_level, 0);
  EXPECT_EQ(storage.calls, 0);
  EXPECT_EQ(line, "Device: unknown, file system type: unknown, available space: unknown, total space: unknown");
}

TEST(NodeTypeName, DisplayTexts) {
  struct {
    int32_t type;
    // 256 has a low byte of 0, so narrowing the type to one byte would wrongly give "not none".
    const char* name;
  } cases[] = {{0, "not none"}, {1, "file"},     {2, "folder"}, {3, "link"}, {4, "not a node"},
               {5, "node type unknown"}, {-1, "node type unknown"}, {256, "node type unknown"}};
  for (auto& c : cases) EXPECT_EQ(nodeTypeName(c.type), c.name) << c.type;
}
