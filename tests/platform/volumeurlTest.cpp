// The volume of a chosen folder and its address, from fixture mount tables.
#include "platform/volumeurl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "tests/support/TempFolder.h"

namespace {

// The deepest mount point at or above the path wins, compared by whole folder names, so
// /media/usb/inner/x belongs to the inner share and /mnt/nasty not to /mnt/nas. For the smbnetfs
// mount the root is the share's folder, srv/docs below the mount point. EADDRNOTAVAIL stands for a
// volume found but without an address, as with the bare source "nas".
TEST(VolumeUrl, TheLongestMountAboveThePathGivesTheVolumeAndItsAddress) {
  testsupport::CTempFolder folder;
  const std::string table = folder.sub("mountinfo");
  ASSERT_TRUE(testsupport::writeFileBytes(
      table,
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /mnt/nas rw - cifs //nas/share%20one rw\n"
      "31 22 0:41 / /mnt/nas2 rw - cifs nas rw\n"
      "32 22 0:42 / /media/usb rw - vfat /dev/sdb1 rw\n"
      "33 32 0:43 / /media/usb/inner rw - cifs //other/box rw\n"
      "34 22 0:44 / /run/user/1/net rw - fuse.smbnetfs smb://srv/docs rw\n"));
  const struct {
    const char* path;
    int error;
    const char* root;
    const char* url;
  } rows[] = {
      {"/home/me/Backups", 0, "", ""},  // on "/" alone: no volume of its own
      {"/mnt/nas", 0, "/mnt/nas", "smb://nas/share%20one"},
      {"/mnt/nas/sub/deeper", 0, "/mnt/nas", "smb://nas/share%20one"},
      {"/mnt/nasty", 0, "", ""},  // a prefix, not a folder below it
      {"/mnt/nas2/x", EADDRNOTAVAIL, "", ""},
      {"/media/usb/Backups", 0, "/media/usb", "file:///media/usb/"},
      {"/media/usb/inner/x", 0, "/media/usb/inner", "smb://other/box"},
      {"/run/user/1/net/srv/docs/x", 0, "/run/user/1/net/srv/docs", "smb://srv/docs"},
      {"/run/user/1/net/other", EADDRNOTAVAIL, "", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // Both fields are filled beforehand to tell two outcomes apart: an error leaves them
    // untouched, while success without a volume of its own sets them to empty strings.
    platform::SVolumeOfPath volume{"left", "left"};
    EXPECT_EQ(platform::volumeOfPath(row.path, table, volume), row.error);
    EXPECT_EQ(volume.root, row.error ? "left" : row.root);
    EXPECT_EQ(volume.url, row.error ? "left" : row.url);
  }
  platform::SVolumeOfPath volume;
  EXPECT_EQ(platform::volumeOfPath("/mnt/nas", folder.sub("missing"), volume), ENOENT);
}

}  // namespace
