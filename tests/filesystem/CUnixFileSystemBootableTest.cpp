/*
 * Runs makeBootable and respectOwnership on real folders while the system tools they start are
 * replaced by small shell scripts. Each CFakeTool answers for one tool, and the tests compare the
 * arguments it recorded, the owners and modes left on disk, and the text and flags in the status.
 * The order matters: a fake has to exist before the call under test, and its record is read
 * afterwards. The ownership tests on other volumes mount a tmpfs to have a mount point of their
 * own and are skipped where that fails. One test forks a child that gives up root and sends its
 * result back through a pipe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "filesystem/CUnixFileSystem.h"
#include "tests/filesystem/UnixFixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/TStringText.h"
#include "tests/support/TmpfsMount.h"

using platform::ESystemTool;
using testsupport::CFakeTool;
using testsupport::text;

namespace {

// Owner, group and permission bits of one item, taken in one lstat so that the three values belong
// together.
struct SOwner {
  uid_t uid;
  gid_t gid;
  // Permission bits only, with the file type masked off; set-id and sticky bits are kept, so a
  // folder made with 01777 compares equal to 01777.
  mode_t mode;
};

// Looks at the item itself, not at what a link points to. A failing lstat gives owner -1 and mode
// 0, which match none of the values expected here, so a missing folder fails the comparison
// instead of passing it.
SOwner ownerOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {static_cast<uid_t>(-1), static_cast<gid_t>(-1), 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Takes one id for both owner and group. The ASSERTs leave only this helper, so the calling test
// goes on after a failure here.
void makeOwnedFolder(const std::string& path, mode_t mode, uid_t uid) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  // mkdir takes the umask off the mode, so with umask 022 a request for 01777 would end as 01755;
  // chmod sets the exact bits.
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0);
}

// A check that answers from a state file: "disabled" until the switch ran once, then "enabled".
std::string switchingOwnershipTool() {
  // The state lies in a file beside the script because each run of the tool is a new process and
  // could not remember it otherwise. The recording part comes first, so a call is logged before it
  // is answered.
  return CFakeTool::record() +
         "state=\"$(dirname \"$0\")/on\"\n"
         "case \"$1\" in\n"
         "  -c) if [ -e \"$state\" ]; then echo \"Permissions on '$2' are enabled.\"; "
         "else echo \"Permissions on '$2' are disabled.\"; fi ;;\n"
         "  -a) : > \"$state\" ;;\n"
         "esac\n";
}

}  // namespace

// Adds the need for root to the common fixture, since giving a folder to another account is
// refused to ordinary users.
class BootableTest : public UnixFileSystemTest {
 protected:
  void SetUp() override {
    UnixFileSystemTest::SetUp();
    // A skip inside SetUp also keeps the test body from running, so the tests need no check of
    // their own.
    if (geteuid() != 0) GTEST_SKIP() << "owners of system folders can only be set as root";
  }
};

TEST_F(BootableTest, MakeBootableCreatesDevAndOnlyTheMissingSystemFoldersThenRunsTheTool) {
  CFakeTool bless(ESystemTool::bless, CFakeTool::record());
  makeFolder("source");
  // The folders of the source have different modes and owners, so a value that ends up on the
  // wrong folder of the volume shows in the checks below.
  makeOwnedFolder(s("source/private"), 0755, 0);
  makeOwnedFolder(s("source/private/var"), 0750, testsupport::kNobodyId);
  makeOwnedFolder(s("source/private/var/log"), 0700, testsupport::kNobodyId);
  makeOwnedFolder(s("source/private/tmp"), 01777, 0);
  // Proves that only the folder itself is created on the volume: a recursive copy would bring this
  // file along.
  write("source/private/tmp/left-behind", "x");
  makeFolder("source/private/other");  // not a system folder
  makeFolder("volume");
  // Differs from the 0755 of the source on purpose; if the existing folder were set anew, its mode
  // would change from 0711 to 0755.
  makeOwnedFolder(s("volume/private"), 0711, 0);

  EErrorCode status;
  fs.makeBootable(p("volume"), p("source"), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // The expected owner of "dev" is read from the running system instead of being written down as a
  // number.
  SOwner devices = ownerOf("/dev");
  SOwner dev = ownerOf(s("volume/dev"));
  EXPECT_EQ(dev.mode, 0555u);
  EXPECT_EQ(dev.uid, devices.uid);
  EXPECT_EQ(dev.gid, devices.gid);
  // Present folders stay as they are; missing ones come with the source's mode and owner, without
  // anything inside them.
  EXPECT_EQ(ownerOf(s("volume/private")).mode, 0711u);
  SOwner var = ownerOf(s("volume/private/var"));
  EXPECT_EQ(var.mode, 0750u);
  EXPECT_EQ(var.uid, testsupport::kNobodyId);
  EXPECT_EQ(ownerOf(s("volume/private/var/log")).mode, 0700u);
  EXPECT_EQ(ownerOf(s("volume/private/tmp")).mode, 01777u);
  EXPECT_FALSE(exists("volume/private/tmp/left-behind"));
  EXPECT_FALSE(exists("volume/private/other"));
  EXPECT_FALSE(exists("volume/private/var/db"));  // the source has none either

  const std::string volume = s("volume");
  // The first recorded entry is the path of the script itself, followed by its four arguments.
  std::vector<std::string> expected = {bless.path(), "-file", volume + "/System/Library/CoreServices/boot.efi",
                                       "-folder", volume + "/System/Library/CoreServices"};
  EXPECT_EQ(bless.recordedArguments(), expected);

  // Again, with every folder in place: nothing is copied, "dev" may exist, the tool runs once more.
  ASSERT_EQ(chmod(s("source/private/var").c_str(), 0700), 0);
  // The source now says 0700 while the volume still has 0750, so copying the folder a second time
  // would show in its mode.
  fs.makeBootable(p("volume"), p("source"), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_EQ(ownerOf(s("volume/private/var")).mode, 0750u);
  // The record grows over the runs: five entries for each, so ten after the second.
  EXPECT_EQ(bless.recordedArguments().size(), 2 * expected.size());
}

// Output decides, not the exit code: printed text is a failure even with exit 0, and silence is a
// success even with exit 3. In the message a line feed becomes ";" and a carriage return a space,
// so "bad\nline\r\n" ends as "bad;line ;". A tool ended by a signal gets a text of its own in
// front.
TEST_F(BootableTest, MakeBootableJudgesTheToolByWhatItPrints) {
  makeFolder("volume");
  struct SCase {
    const char* body;
    std::string message;
  } cases[] = {
      {"exit 3\n", ""},  // silent: success whatever the exit code
      {"printf 'bad\\nline\\r\\n'\nexit 0\n", "cannot bless os x volume, error bad;line ;"},
      {"printf 'x\\n'\nkill -KILL $$\n", "cannot bless os x volume, bless command failed, error x;"},
  };
  for (const SCase& c : cases) {
    CFakeTool bless(ESystemTool::bless, c.body);
    EErrorCode status;
    // The source does not exist, which is no failure: there is just no system folder to take over.
    // From the second case on, "dev" is already there.
    fs.makeBootable(p("volume"), p("no-source"), status);
    EXPECT_EQ(text(status.m_message), c.message) << c.body;
    EXPECT_EQ(status.isFailure(), !c.message.empty());
    EXPECT_FALSE(status.m_bAccessDenied);
  }
}

// Runs the real program in place of a script, so that its arguments and messages are checked
// against what makeBootable passes and reports.
TEST_F(BootableTest, MakeBootableWithTheProjectsOwnTool) {
  std::string toolPath = testsupport::toolPath("bless");
  if (access(toolPath.c_str(), X_OK) != 0) GTEST_SKIP() << "the tool is not built: " << toolPath;
  platform::setToolPath(ESystemTool::bless, toolPath);
  makeFolder("volume");
  EErrorCode status;
  // The volume has no System folder yet, so the tool complains, and its line is carried into the
  // status with ";" for the line end.
  fs.makeBootable(p("volume"), p("no-source"), status);
  EXPECT_EQ(text(status.m_message),
            "cannot bless os x volume, error bless: cannot find folder " + s("volume") + "/System/Library/CoreServices;");
  makeFolder("volume/System");
  makeFolder("volume/System/Library");
  makeFolder("volume/System/Library/CoreServices");
  write("volume/System/Library/CoreServices/boot.efi", "start");
  fs.makeBootable(p("volume"), p("no-source"), status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // Clears the path set above, which is not tied to a scope as a CFakeTool is. The checks before
  // it have to stay EXPECTs, since a failing ASSERT would leave the test without reaching this
  // line.
  platform::setToolPath(ESystemTool::bless, "");
}

// Creating "dev" is the first step that needs the volume, so the failure names that path, and the
// empty record shows that the tool was never started.
TEST_F(BootableTest, MakeBootableOfAMissingVolumeEndsBeforeTheTool) {
  CFakeTool bless(ESystemTool::bless, CFakeTool::record());
  EErrorCode status;
  fs.makeBootable(p("missing/volume"), p("source"), status);
  EXPECT_TRUE(status.isFailure());
  EXPECT_NE(text(status.m_message).find(s("missing/volume/dev")), std::string::npos) << status.m_message.c_str();
  EXPECT_TRUE(bless.recordedArguments().empty());
}

// "/etc" is not a mount point, so it also shows that a path inside the system's volume is treated
// like "/" itself.
TEST_F(BootableTest, RespectOwnershipLeavesTheSystemsVolumeAlone) {
  CFakeTool tool(ESystemTool::volumeOwnership, CFakeTool::record());
  for (const char* path : {"/", "/etc"}) {
    EErrorCode status;
    // An old failure is put in first, so the success below proves that the call resets the status
    // even when it has nothing to do.
    status.setFailure("old");
    fs.respectOwnership(path, status);
    EXPECT_TRUE(status.isSuccess()) << path << ": " << status.m_message.c_str();
  }
  EXPECT_TRUE(tool.recordedArguments().empty());
  EXPECT_TRUE(feedback.texts().empty());

  EErrorCode status;
  fs.respectOwnership(p("missing"), status);
  EXPECT_EQ(text(status.m_message),
            "cannot respect ownership, cannot mountPointWithPath, path " + s("missing") + " does not exist");
}

TEST_F(BootableTest, RespectOwnershipOfAVolumeWhoseSettingIsOn) {
  testsupport::CTmpfsMount volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  CFakeTool tool(ESystemTool::volumeOwnership, CFakeTool::record() + "echo \"Permissions on '$2' are enabled.\"\n");
  // The call gets a folder below the mount point, while the tool has to be asked about the mount
  // point itself.
  ASSERT_EQ(mkdir(volume.sub("inside").c_str(), 0755), 0);
  EErrorCode status;
  fs.respectOwnership(volume.sub("inside").c_str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  // A single "-c" and no "-a": a setting that is already on is checked but not switched.
  EXPECT_EQ(tool.recordedArguments(), (std::vector<std::string>{tool.path(), "-c", volume.path()}));
  ASSERT_EQ(feedback.messages().size(), 1u);
  EXPECT_EQ(feedback.messages()[0].first, 1);
  EXPECT_EQ(feedback.messages()[0].second, "volume " + volume.path() + " already respect ownership");
}

TEST_F(BootableTest, RespectOwnershipSwitchesTheSettingOnAndGivesSystemFoldersTheSystemsOwner) {
  testsupport::CTmpfsMount volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  CFakeTool tool(ESystemTool::volumeOwnership, switchingOwnershipTool());
  makeOwnedFolder(volume.sub(".fseventsd"), 0700, testsupport::kNobodyId);
  makeOwnedFolder(volume.sub(".fseventsd/inner"), 0700, testsupport::kNobodyId);
  ASSERT_TRUE(testsupport::writeFileBytes(volume.sub(".fseventsd/inner/log"), "events"));
  // The test writes as root, so without this the file could already have the expected owner and
  // the check below would prove nothing.
  ASSERT_EQ(lchown(volume.sub(".fseventsd/inner/log").c_str(), testsupport::kNobodyId, testsupport::kNobodyId), 0);
  // The counterpart to .fseventsd: an ordinary folder on the same volume, which has to keep its
  // owner.
  makeOwnedFolder(volume.sub("user-folder"), 0700, testsupport::kNobodyId);

  EErrorCode status;
  fs.respectOwnership(volume.path().c_str(), status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  // Three runs in a fixed order: ask, switch on, ask again. The second answer decides whether the
  // switch worked.
  std::vector<std::string> expected = {tool.path(), "-c", volume.path(), tool.path(), "-a", volume.path(),
                                       tool.path(), "-c", volume.path()};
  EXPECT_EQ(tool.recordedArguments(), expected);
  EXPECT_EQ(feedback.texts(), (std::vector<std::string>{"respect ownership for volume " + volume.path()}));
  SOwner devices = ownerOf("/dev");
  // Covers the folder, a folder in it and a file below that, so the change of owner has to go down
  // the whole tree.
  for (const char* item : {".fseventsd", ".fseventsd/inner", ".fseventsd/inner/log"}) {
    EXPECT_EQ(ownerOf(volume.sub(item)).uid, devices.uid) << item;
    EXPECT_EQ(ownerOf(volume.sub(item)).gid, devices.gid) << item;
  }
  EXPECT_EQ(ownerOf(volume.sub("user-folder")).uid, testsupport::kNobodyId);
}

// The scripts of the last two cases print nothing at the first check, and the switch is tried all
// the same. In the middle case the "asked" file appears only at the end of the first run, so "No
// entry found." is printed from the second run on.
TEST_F(BootableTest, RespectOwnershipFailsWhenTheSettingDoesNotComeOn) {
  testsupport::CTmpfsMount volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  struct SCase {
    const char* body;
    std::string message;
  } cases[] = {
      // The switch reports success, but the setting is still off afterwards.
      {"[ \"$1\" = -c ] && echo \"Permissions on '$2' are disabled.\"\nexit 0\n",
       "ownership asked to be respect, but it did not"},
      // A check that reports no entry after the switch counts as done.
      {"[ \"$1\" = -c ] && [ -e \"$(dirname \"$0\")/asked\" ] && echo 'No entry found.'\n"
       ": > \"$(dirname \"$0\")/asked\"\n",
       ""},
      // The switch itself refuses.
      {"[ \"$1\" = -a ] && echo 'refused'\nexit 0\n", "cannot respect ownership os x volume, error refused;"},
  };
  for (const SCase& c : cases) {
    CFakeTool tool(ESystemTool::volumeOwnership, c.body);
    EErrorCode status;
    fs.respectOwnership(volume.path().c_str(), status);
    EXPECT_EQ(text(status.m_message), c.message) << c.body;
    EXPECT_FALSE(status.m_bAccessDenied);  // root: the daemon could do no better
  }
}

TEST_F(BootableTest, RespectOwnershipWithoutRootRightsAsksForTheHelperDaemon) {
  testsupport::CTmpfsMount volume;
  if (!volume.mounted()) GTEST_SKIP() << volume.reason();
  // The tool cannot record here: the account of the child may not write beside it.
  CFakeTool tool(ESystemTool::volumeOwnership,
                 "[ \"$1\" = -c ] && echo \"Permissions on '$2' are disabled.\"\n"
                 "[ \"$1\" = -a ] && echo 'not permitted'\nexit 0\n");
  // Failed expectations in a forked child do not reach the test program, so the child sends its
  // result as text and the parent checks it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The effective user decides, so the whole process gives up root.
    close(fds[0]);
    // The group has to go first: once the user is no longer root, the process may not change its
    // group any more.
    if (setresgid(testsupport::kNobodyId, testsupport::kNobodyId, testsupport::kNobodyId) != 0 ||
        setresuid(testsupport::kNobodyId, testsupport::kNobodyId, testsupport::kNobodyId) != 0)
      _exit(2);
    // The child works with a file system object of its own, set up after the rights are gone.
    CUnixFileSystem unprivileged;
    unprivileged.setup(CStorageLocation(volume.path().c_str()), "", "");
    EErrorCode status;
    unprivileged.respectOwnership(volume.path().c_str(), status);
    std::string report = std::string(status.m_bAccessDenied ? "denied " : "allowed ") + status.m_message.c_str();
    ssize_t written = ::write(fds[1], report.data(), report.size());
    // _exit runs no destructors, so the child does not clean up the mount and the script, which
    // still belong to the parent. Code 3 stands for a report that was not written in full, code 2
    // above for rights that could not be given up.
    _exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
  }
  // The parent has to close its copy of the writing end, or the read loop would never see the end
  // of the pipe and would wait for ever.
  close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int childStatus = 0;
  ASSERT_EQ(waitpid(child, &childStatus, 0), child);
  ASSERT_TRUE(WIFEXITED(childStatus));
  ASSERT_EQ(WEXITSTATUS(childStatus), 0);
  // The leading word carries the access denied flag across the pipe; the rest is the message of
  // the status.
  EXPECT_EQ(report, "denied cannot respect ownership os x volume, error not permitted;");
}
