/*
 * Checks how mount table lines and share URLs become shares, how real mounts are listed, and how
 * mounts or name lookups that cannot work are refused. The early cases feed fixed text to the
 * parsers. Later ones mount a tmpfs or smbnetfs and read the machine's own table through
 * listShareMounts, and they skip where the machine does not allow it. The lookup cases that run a
 * tool use a scripted one, so its arguments, output and exit status are known without a network.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/netbiostool.h"
#include "platform/sharemount.h"
#include "tests/support/FakeTool.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsMount.h"

using namespace platform;

TEST(ShareMounts, MountTableLinesGiveTheSharesTheyHold) {
  struct SCase {
    const char* line;
    bool share;
    const char* fromName;
    const char* mountedOn;
  };
  const SCase cases[] = {
      {"36 25 0:32 / /mnt/pre rw - tmpfs smb://127.0.0.1/pre rw", true, "smb://127.0.0.1/pre", "/mnt/pre"},
      // Blanks are octal escapes in the table, in the source as in the mount point.
      {"37 25 0:33 / /mnt/a\\040b rw shared:5 - tmpfs smb://user@127.0.0.1/pre\\040x rw", true,
       "smb://user@127.0.0.1/pre x", "/mnt/a b"},
      {"38 25 0:34 / /mnt/k rw - cifs //srv/data%20set rw", true, "smb://srv/data%20set", "/mnt/k"},
      {"39 25 0:35 / /mnt/afp rw - afpfs afp://mac/home rw", true, "afp://mac/home", "/mnt/afp"},
      // The FUSE road mounts the network: the share is its folder <server>/<share>.
      {"40 25 0:36 / /run/m rw - fuse.smbnetfs smb://127.0.0.1/a%25b rw", true, "smb://127.0.0.1/a%25b",
       "/run/m/127.0.0.1/a%b"},
      {"41 25 0:37 / /mnt/n rw - fuse.smbnetfs nonsense rw", false, "", ""},
      {"42 25 253:0 / / rw - ext4 /dev/vda rw", false, "", ""},
      {"43 25 0:38 / /mnt/s rw - nfs ///x rw", false, "", ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.line);
    SMountEntry entry;
    ASSERT_TRUE(parseMountTableLine(c.line, entry));
    SShareMount share;
    ASSERT_EQ(shareOfMount(entry, share), c.share);
    if (!c.share) continue;
    EXPECT_EQ(share.fromName, c.fromName);
    EXPECT_EQ(share.mountedOn, c.mountedOn);
  }
}

// The share comes out decoded, so a%20b%25 gives "a b%", and one trailing slash is dropped.
// Refused are an empty server or share, a second path level, "..", a malformed escape such as %zz,
// another scheme, and escapes that decode to a line break (%0A) or a slash (%2F), which would not
// be a single folder name.
TEST(ShareMounts, ShareUrlsSplitAndRefuseWhatNamesNoShare) {
  struct SCase {
    const char* url;
    bool ok;
    const char* scheme;
    const char* server;
    const char* share;
  };
  const SCase cases[] = {
      {"smb://127.0.0.1/share", true, "smb://", "127.0.0.1", "share"},
      {"afp://mac.local/home/", true, "afp://", "mac.local", "home"},
      {"smb://srv/a%20b%25", true, "smb://", "srv", "a b%"},
      {"smb://srv/", false, "", "", ""},
      {"smb:///share", false, "", "", ""},
      {"smb://srv/a/b", false, "", "", ""},
      {"smb://srv/..", false, "", "", ""},
      {"smb://srv/a%0Ab", false, "", "", ""},
      {"smb://srv/a%2Fb", false, "", "", ""},
      {"smb://srv/a%zz", false, "", "", ""},
      {"ftp://srv/share", false, "", "", ""},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.url);
    std::string scheme, server, share;
    ASSERT_EQ(splitShareUrl(c.url, scheme, server, share), c.ok);
    // What a refused URL leaves in the three strings is not part of the contract checked here.
    if (!c.ok) continue;
    EXPECT_EQ(scheme, c.scheme);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(share, c.share);
  }
}

TEST(ShareMounts, AMountedTmpfsWithAShareSourceIsListed) {
  // The file system type is plain tmpfs, so the source text alone must mark this mount as a share.
  // Its blank is escaped in the kernel's table and has to come back decoded.
  testsupport::CTmpfsMount mount(1 << 20, "smb://user@127.0.0.1/pre x");
  if (!mount.mounted()) GTEST_SKIP() << mount.reason();
  std::vector<SShareMount> shares;
  ASSERT_EQ(listShareMounts(shares), 0);
  // The machine may have share mounts of its own, so the entry is looked up by mount point and not
  // by count or position.
  bool found = false;
  for (const SShareMount& share : shares)
    if (share.mountedOn == mount.path()) {
      found = true;
      EXPECT_EQ(share.fromName, "smb://user@127.0.0.1/pre x");
      EXPECT_EQ(share.typeName, "tmpfs");
    }
  EXPECT_TRUE(found);
}

namespace {

// smbnetfs mounted on `folder` for a server that is not there, then killed: the mount stays in the table
// and every access answers "Transport endpoint is not connected", as after a process of ours that ended
// without unmounting.
bool mountEndedFuse(const std::string& folder, const std::string& home) {
  // Both folders must be new, because mkdir fails on an existing one and the helper then gives up
  // before anything is mounted.
  if (mkdir(folder.c_str(), 0700) != 0 || mkdir(home.c_str(), 0700) != 0) return false;
  // In the mount table fsname becomes the source and subtype turns the type into fuse.smbnetfs,
  // the pair by which such a mount is recognised as a share.
  const std::string start = "HOME='" + home + "' /usr/bin/smbnetfs '" + folder +
                            "' -o fsname=smb://127.0.0.1/share,subtype=smbnetfs >/dev/null 2>&1";
  if (system(start.c_str()) != 0) return false;
  // SIGKILL gives the process no chance to unmount, which is what leaves the dead entry behind.
  // The pattern starts with ^ so that it does not match the shell that carries it in its own
  // command line, and the blank after the folder keeps it from matching a longer path. pkill fails
  // when nothing matched, so a process that was not running also ends in false.
  if (system(("pkill -9 -f '^/usr/bin/smbnetfs " + folder + " '").c_str()) != 0) return false;
  // The kernel ends the connection once the killed process has let go of /dev/fuse; on a busy machine
  // that can take a while.
  struct stat st;
  // 600 rounds of 50 ms give the kernel about 30 seconds.
  for (int i = 0; i < 600; ++i) {
    if (stat(folder.c_str(), &st) != 0 && errno == ENOTCONN) return true;
    usleep(50 * 1000);
  }
  return false;
}

// Reads the mount table anew on each call. A failed read is recorded as a test failure but does
// not end the calling test, so its cleanup still runs.
bool listed(const std::string& mountedOn) {
  std::vector<SShareMount> shares;
  EXPECT_EQ(listShareMounts(shares), 0);
  for (const SShareMount& share : shares)
    if (share.mountedOn == mountedOn) return true;
  return false;
}

}  // namespace

// A share mount whose smbnetfs ended is never handed out again: one in our own folder of mounts is
// detached and its folder removed, one elsewhere is only left out.
TEST(ShareMounts, AMountWhoseSmbnetfsEndedIsLeftOut) {
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0 || access("/usr/bin/smbnetfs", X_OK) != 0)
    GTEST_SKIP() << "needs root, /dev/fuse and smbnetfs";
  testsupport::CTempFolder runtime, elsewhere;
  const char* oldRuntime = getenv("XDG_RUNTIME_DIR");
  // The value is copied because setenv may invalidate the pointer getenv returned. Afterwards
  // oldRuntime only tells whether the variable was set at all.
  const std::string keptRuntime = oldRuntime ? oldRuntime : "";
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  const std::string base = runtime.sub("tessaly-mounts");
  ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
  // What sets the two mounts apart is their place: the first lies in the mounts folder below
  // XDG_RUNTIME_DIR, the second in an unrelated temporary folder.
  const std::string ours = base + "/smb-127.0.0.1-share-ENDED1", theirs = elsewhere.sub("mount");
  // The outcome is kept and asserted only at the end of the test, so that a failure halfway still
  // reaches the unmounting and the restoring of the environment.
  const bool made = mountEndedFuse(ours, runtime.sub("home1")) && mountEndedFuse(theirs, elsewhere.sub("home2"));
  struct stat st;
  if (made) {
    // Shows that the dead mount is still in place before the first listing; without this the
    // removal checked further down would prove nothing.
    EXPECT_NE(stat(ours.c_str(), &st), 0);
    EXPECT_EQ(errno, ENOTCONN);
    // The path asked for is the share's folder below the mount point, <server>/<share>, since that
    // is what mountedOn holds for smbnetfs. This first listing is also what has to detach our
    // mount.
    EXPECT_FALSE(listed(ours + "/127.0.0.1/share"));
    EXPECT_FALSE(listed(theirs + "/127.0.0.1/share"));
    EXPECT_NE(lstat(ours.c_str(), &st), 0) << "our ended mount is detached and its folder removed";
    EXPECT_NE(stat(theirs.c_str(), &st), 0) << "a mount of someone else's stays as it is";
  }
  // Runs whatever happened above and ignores the results, as the first mount is normally gone by
  // now. A lazy detach works on a mount whose process has died, and it has to come before the
  // temporary folders go out of scope.
  umount2(ours.c_str(), MNT_DETACH);
  umount2(theirs.c_str(), MNT_DETACH);
  // An unset variable and an empty one are different states, so one that was unset is removed
  // again and not set to "".
  if (oldRuntime)
    setenv("XDG_RUNTIME_DIR", keptRuntime.c_str(), 1);
  else
    unsetenv("XDG_RUNTIME_DIR");
  ASSERT_TRUE(made) << "smbnetfs could not be mounted and ended";
}

// start must give the reason at once, and the operation must then still report that it was not
// started, so a caller has no half-begun mount to wait for.
TEST(ShareMounts, MountsThatCannotStart) {
  struct SCase {
    const char* url;
    int error;
  };
  const SCase cases[] = {
      {"afp://127.0.0.1/home", shareMountAfp},
      {"smb://127.0.0.1/", shareMountBadUrl},
      {"smb:///share", shareMountBadUrl},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.url);
    CShareMountOperation operation;
    EXPECT_EQ(operation.start(c.url, "user", "secret"), c.error);
    SShareMountStatus status;
    EXPECT_EQ(operation.status(status), shareMountNotStarted);
  }
  EXPECT_EQ(shareMountErrorText(shareMountAfp), "AFP shares cannot be mounted on this system");
}

// Fifteen characters is the longest NetBIOS name, so "123456789012345" passes and one digit more
// is refused. A leading dash is refused because a tool could read it as an option, and blanks,
// line breaks and slashes are refused as well.
TEST(NetbiosLookup, NamesTheToolMayBeGiven) {
  for (const char* good : {"FILESERVER", "a", "NAS-2.home", "123456789012345"}) EXPECT_TRUE(isNetbiosName(good)) << good;
  for (const char* bad : {"", "-U", "--help", "1234567890123456", "a b", "a\nb", "a/b", "a\\b"})
    EXPECT_FALSE(isNetbiosName(bad)) << bad;
}

// The address line is matched to the name without regard to case: asked for "nas", the tool prints
// "NAS<00>", and the rewritten line uses the name as asked and drops the final line break. An
// answer without an address, for another name or with an impossible octet such as 999 is refused,
// and the refusal empties the text left by the earlier success.
TEST(NetbiosLookup, AnswersAreRewrittenInTwoLines) {
  std::string adapted;
  ASSERT_TRUE(adaptNetbiosAnswer("nas", "querying nas on 127.255.255.255\n192.0.2.5 NAS<00>\n", adapted));
  EXPECT_EQ(adapted, "querying nas on 127.255.255.255\nIP address of nas: 192.0.2.5");
  EXPECT_FALSE(adaptNetbiosAnswer("nas", "name_query failed to find name nas\n", adapted));
  EXPECT_FALSE(adaptNetbiosAnswer("nas", "querying\n192.0.2.5 OTHER<00>\n", adapted));
  EXPECT_FALSE(adaptNetbiosAnswer("nas", "querying\n999.0.2.5 NAS<00>\n", adapted));
  EXPECT_TRUE(adapted.empty());
}

TEST(NetbiosLookup, TheToolGetsTheNameAfterTheEndOfOptions) {
  // In the script $1 is "--" and $2 the name, so the echoed answer is accepted only if both arrive
  // in that order. The suffix <20> shows that <00> is not the only one taken.
  testsupport::CFakeTool tool(ESystemTool::netbiosLookup,
                              testsupport::CFakeTool::record() + "echo \"querying $2\"\necho \"198.51.100.7 $2<20>\"\n");
  std::string output;
  int exitStatus = -1;
  runNetbiosLookup("NAS", output, exitStatus);
  EXPECT_EQ(exitStatus, 0);
  EXPECT_EQ(output, "querying NAS\nIP address of NAS: 198.51.100.7");
  EXPECT_EQ(tool.recordedArguments(), (std::vector<std::string>{tool.path(), "--", "NAS"}));

  // The recorded arguments are still the three of the "NAS" run, which shows that this name was
  // turned down before any process started.
  runNetbiosLookup("-x", output, exitStatus);
  EXPECT_NE(exitStatus, 0);
  EXPECT_EQ(tool.recordedArguments().size(), 3u);  // the tool did not run again
}

TEST(NetbiosLookup, AFailingToolReportsWhatItPrinted) {
  // The message goes to the error stream and must still reach the caller. It is passed on
  // unadapted, with its final line break, unlike a successful answer.
  testsupport::CFakeTool tool(ESystemTool::netbiosLookup, "echo 'name_query failed to find name NAS' >&2\nexit 1\n");
  std::string output;
  // Starts at 0 so that the 1 expected below can only come from the run.
  int exitStatus = 0;
  runNetbiosLookup("NAS", output, exitStatus);
  EXPECT_EQ(exitStatus, 1);
  EXPECT_EQ(output, "name_query failed to find name NAS\n");
}
