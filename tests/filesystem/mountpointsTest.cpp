/*
 * Tests the lookup from a path to the mount point of its volume. The fixture gives a scratch
 * folder, and s() and p() turn a name into a path inside it. A lookup that succeeds has to
 * overwrite the caller's text, while one that fails has to name the operation in its message and
 * leave that text as it was.
 */
#include "filesystem/mountpoints.h"

#include <errno.h>

#include "tests/filesystem/UnixFixture.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TmpfsMount.h"

using MountPointWithPath = UnixFileSystemTest;

TEST_F(MountPointWithPath, FindsTheVolumeOfAPath) {
  write("file", "x");
  testsupport::CTmpfsMount mount;
  struct {
    std::string path;
    std::string mountPoint;
  } cases[] = {{"/", ""}, {s("file"), ""}, {folder.path(), ""}};
  for (auto& c : cases) {
    // The preset text proves that an empty answer is really written: "/" and the scratch folder's
    // paths must give "", not "unchanged".
    TString found = "unchanged";
    EErrorCode status;
    mountPointWithPath(&fs, c.path.c_str(), found, status);
    EXPECT_EQ(status.m_level, 0) << c.path << ": " << status.m_message.c_str();
    EXPECT_EQ(found, c.mountPoint.c_str()) << c.path;
  }
  // The skip comes after the first loop, so those paths are checked even where no tmpfs can be
  // mounted.
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  ASSERT_TRUE(testsupport::writeFileBytes(mount.sub("inside"), "x"));
  for (const std::string& path : {mount.path(), mount.sub("inside")}) {
    TString found;
    EErrorCode status;
    mountPointWithPath(&fs, path.c_str(), found, status);
    EXPECT_EQ(status.m_level, 0) << status.m_message.c_str();
    EXPECT_EQ(found, mount.path().c_str()) << path;
  }
}

TEST_F(MountPointWithPath, Failures) {
  TString found = "unchanged";
  EErrorCode status;
  mountPointWithPath(&fs, p("missing"), found, status);
  EXPECT_EQ(status.m_message, ("cannot mountPointWithPath, path " + s("missing") + " does not exist").c_str());
  EXPECT_EQ(status.m_level, 2);
  EXPECT_EQ(found, "unchanged");

  // A file system that lists no volume of the path's device.
  class CNoVolumes : public CUnixFileSystem {
   public:
    void getMountPoints(const TString& root, list<TString>& points, list<int32_t>& devices, EErrorCode& status) override {
      asked = root;
      points.addTail("/elsewhere");
      // One volume is listed, but under a device number that the file's path does not have, so the
      // search ends without a match.
      devices.addTail(-12345);
      status.clear();
    }
    TString asked;
  } noVolumes;
  noVolumes.setup(CStorageLocation(folder.path().c_str()), "", "");
  write("file", "x");
  mountPointWithPath(&noVolumes, p("file"), found, status);
  EXPECT_EQ(status.m_message, ("cannot mountPointWithPath, no device with path " + s("file")).c_str());
  EXPECT_EQ(found, "unchanged");
  // The volumes are asked of the path's own machine, not of "/" (another computer's storage).
  EXPECT_EQ(noVolumes.asked, p("file"));

  // A failed examination of the path gets the operation's prefix.
  write("plain", "x");
  EErrorCode denied;
  // Root ignores permission bits, so the folder is closed to others and the lookup runs as nobody.
  if (geteuid() == 0) {
    chmod(folder.path().c_str(), 0700);
    bool ran = testsupport::runAsNobody([&] { mountPointWithPath(&fs, p("plain"), found, denied); });
    chmod(folder.path().c_str(), 0755);
    if (ran) {
      EXPECT_EQ(denied.m_message, sys("cannot mountPointWithPath, cannot stat file " + s("plain"), EACCES).c_str());
    }
  }
}
