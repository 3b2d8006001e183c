// The helper daemon's update at start with the real daemon under the job manager's supervisor in a
// temporary root: the replacement through the daemon by a non-root account, and the fallback for each
// way the update can fail.
#include "app/services/helperupdate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/helperinstall.h"
#include "filesystem/CAppSettings.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/jobmanager.h"
#include "tests/app/services/helperfixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/JobRoot.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"

using namespace helperfixture;
using testsupport::CTempFolder;

namespace {

// kBundleHelper is built from this string, so this definition must stay above it: objects at
// namespace scope in one file are initialized in the order they are written.
const std::string kBundle = testsupport::bundleDir();
const std::string kSupervisor = testsupport::toolPath("supervisor");
const std::string kBundleHelper = kBundle + "/Contents/Library/LaunchServices/com.tessaly.wardend";

std::string bytesOf(const std::string& path) {
  std::string bytes;
  testsupport::readFileBytes(path, bytes);
  return bytes;
}

// Uses lstat, so a link would give its own inode and not its target's. A missing file gives 0,
// which the replacement test reads as "there was no old file".
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Takes the place of the real authorization creator in the rows with `refuse` set. It hands back
// no authorization, a reason and the denied status, so the fallback install ends in its fatal box.
int refusingCreator(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason) {
  authorization.reset();
  reason = "refused";
  return platform::kAuthorizationDenied;
}

}  // namespace

// All three passes work on one job root, and each starts from what the one before left behind, so
// the order of the phases is part of the test.
TEST(UpdateHelperDaemon, TheDaemonReplacesItsOwnExecutableAndRunsTheNewOne) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the helper is installed as root's";
  testsupport::CSystemAccount account(false);
  if (!account.ok()) GTEST_SKIP() << account.why();
  testsupport::CJobRoot root(kSupervisor);
  platform::setMainBundlePath(kBundle);
  // The script replaces its shell with the command it is given, so the install runs with the
  // rights the test already has and no password is asked for.
  testsupport::CFakeTool elevation(platform::ESystemTool::elevation, "exec \"$@\"\n");
  CTempFolder homes;
  // The account must be able to pass through this folder to reach its home, which a folder closed
  // to others would prevent.
  chmod(homes.path().c_str(), 0755);
  const uid_t uid = uidOf(account);
  SHome home(homeOf(homes, "home", uid));
  EErrorCode installedStatus;
  ASSERT_TRUE(installForAccount(uid, kSupervisor, installedStatus)) << installedStatus.m_message.c_str();
  const std::string installed = root.fixedPath(kHelperExecutable);
  // First with no old copy, then with the one the first left, then with the running file deleted by
  // hand (nothing to move aside).
  for (const char* phase : {"no old copy", "an old copy", "running file deleted"}) {
    SCOPED_TRACE(phase);
    // Only the name goes. The running daemon keeps its deleted executable open and can still serve
    // the update.
    if (std::string(phase) == "running file deleted") std::filesystem::remove(installed);
    const pid_t before = runningDaemon(root, 0);
    ASSERT_GT(before, 0);
    // Must be read before the update, because afterwards the same path leads to the new file. In
    // the third pass it is 0.
    const ino_t oldFile = inodeOf(installed);
    testsupport::CRecordingUiPort port;
    // The update runs under the account's ids and not as root, so a replaced root-owned file shows
    // that the daemon did the work.
    ASSERT_TRUE(testsupport::runAsAccountIds(uid, [&] { updateHelperDaemon(&port); }));
    // The streamed text is evaluated only when the expectation fails, so the first call is not
    // read from an empty list.
    EXPECT_TRUE(port.calls().empty()) << port.calls()[0].message;
    const pid_t after = runningDaemon(root, before);
    ASSERT_GT(after, 0);
    struct stat st {};
    ASSERT_EQ(0, lstat(installed.c_str(), &st));
    // The mask drops the file type but keeps the set-id and sticky bits, so one of those would
    // fail the check too. 0544 lets the owner read and execute, and everyone else only read.
    EXPECT_EQ(st.st_mode & 07777, 0544u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
    EXPECT_NE(st.st_ino, oldFile);
    EXPECT_EQ(bytesOf(installed), bytesOf(kBundleHelper));
    struct stat running {};
    // stat follows the link under /proc to the file the process was started from. Comparing inodes
    // thus tells a daemon running the new file from one still running the old file under another
    // name.
    ASSERT_EQ(0, stat(("/proc/" + std::to_string(after) + "/exe").c_str(), &running));
    EXPECT_EQ(running.st_ino, st.st_ino) << "the new file runs";
    EXPECT_FALSE(std::filesystem::exists(installed + ".new"));
    // A rename keeps the inode and a copy does not, so equal numbers mean the old file itself was
    // moved aside. In the second pass this also shows that the earlier old copy was replaced.
    if (oldFile != 0) {
      EXPECT_EQ(inodeOf(installed + ".old"), oldFile);
    }
  }
  bool exists = false;
  EErrorCode status;
  // After three replacements the account must still be able to get an answer through the daemon,
  // again under its own ids.
  ASSERT_TRUE(testsupport::runAsAccountIds(uid, [&] { status = statThroughDaemon(installed, exists); }));
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  platform::setMainBundlePath("");
}

// Each row starts from a good install, breaks one thing and runs the update. The first box must
// name the cause, and what follows depends on whether the fallback install is refused, fails by
// itself or succeeds.
TEST(UpdateHelperDaemon, EveryFailureFallsBackToTheInstallWhoseRefusalEndsTheStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the helper is installed as root's";
  // The first box is checked at both ends, with the row's message at the start and this text at
  // the end. The detail between them is left free.
  const std::string longText = ". To update the helper tool the hard way, your password will be required.";
  struct SCase {
    const char* name;
    std::function<void(testsupport::CJobRoot&, CTempFolder&)> prepare;
    bool refuse;            // the fallback's authorization is refused
    const char* message;    // in the first box's text
    int sleeps;             // recorded sleeps of the wait (-1: not counted)
  };
  const std::string home = getenv("HOME") ? getenv("HOME") : "";
  const SCase cases[] = {
      {"no local.server",
       [](testsupport::CJobRoot&, CTempFolder&) { std::filesystem::remove(localServerPath(getenv("HOME"))); }, false,
       "cannot update server, ", 0},
      {"damaged local.server",
       [](testsupport::CJobRoot&, CTempFolder&) {
         // The file exists but its 120 equal bytes are no valid content, so this row fails while
         // reading it, with another message than the row where it is missing.
         testsupport::writeFileBytes(localServerPath(getenv("HOME")), std::string(120, 'x'));
       },
       false, "cannot deserialize, cannot read file ", 0},
      {"bundle without the helper",
       [](testsupport::CJobRoot&, CTempFolder& folder) {
         // Only the MacOS folder is made, so the bundle path is valid but there is no helper in it
         // to copy.
         std::filesystem::create_directories(folder.sub("B.app/Contents/MacOS"));
         platform::setMainBundlePath(folder.sub("B.app"));
       },
       true, "cannot update server, copy file: file ", 0},
      {"job removed by hand",
       [](testsupport::CJobRoot&, CTempFolder&) {
         platform::SJobError error;
         platform::removeJob(kHelperLabel, true, error);
       },
       false, "cannot update server, ", 0},
      {"running file that cannot be renamed",
       [](testsupport::CJobRoot& root, CTempFolder&) {
         // Even root cannot rename a mount point (and the daemon lifts lock flags before a rename).
         const std::string helper = root.fixedPath(kHelperExecutable);
         // ASSERT_TRUE leaves only this lambda. A failed mount is recorded as a failure, but the
         // loop goes on with the row.
         ASSERT_TRUE(testsupport::runTool({"mount", "--bind", helper, helper}));
       },
       true, "cannot update server, ", 0},
      {"a new daemon that never answers",
       [](testsupport::CJobRoot&, CTempFolder& folder) {
         // A root-owned bundle whose helper never listens.
         const std::string helper = folder.sub("N.app/Contents/Library/LaunchServices/com.tessaly.wardend");
         std::filesystem::create_directories(std::filesystem::path(helper).parent_path());
         // The process starts and stays alive, so the wait for an answer has to run out. With exec
         // the sleep takes over the shell's process, and no child is left when the job is stopped.
         testsupport::writeFileBytes(helper, "#!/bin/sh\nexec sleep 600\n");
         chmod(helper.c_str(), 0755);
         platform::setMainBundlePath(folder.sub("N.app"));
       },
       true, "cannot update daemon, ", 10},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets its own root, so the damage done by one cannot reach the next. The bundle
    // path is set again for the same reason, as two rows change it.
    testsupport::CJobRoot root(kSupervisor);
    platform::setMainBundlePath(kBundle);
    {
      // The install has its own port, which keeps its boxes out of the calls checked after the
      // update.
      CAppSettings settings;
      testsupport::CRecordingUiPort installing;
      ASSERT_TRUE(installHelperTool(settings, &installing));
    }
    // Without a daemon running here, a row could fail for a reason other than the one it prepares.
    ASSERT_GT(runningDaemon(root, 0), 0);
    CTempFolder folder;
    c.prepare(root, folder);
    testsupport::CRecordingUiPort port;
    std::vector<int> sleeps;
    {
      // The waits of the fallback's own install must be real: only a refused fallback records them.
      std::unique_ptr<testsupport::CRecordedSleeps> recorded;
      if (c.refuse) recorded = std::make_unique<testsupport::CRecordedSleeps>();
      if (c.refuse) setAuthorizationCreator(&refusingCreator);
      updateHelperDaemon(&port);
      // Put back before the first ASSERT below, which would leave the test at once and keep the
      // refusal in force.
      setAuthorizationCreator(nullptr);
      // Only the one-second sleeps are kept, because they mark the attempts to reach the new
      // daemon. They are copied out, since the recorder ends with this block.
      if (recorded)
        for (int seconds : recorded->sleeps())
          if (seconds == 1) sleeps.push_back(seconds);
    }
    // The mount has to go before the job root is torn down at the end of the round, as a mount
    // point cannot be removed.
    if (std::string(c.name) == "running file that cannot be renamed")
      testsupport::runTool({"umount", root.fixedPath(kHelperExecutable)});
    platform::setMainBundlePath(kBundle);
    const auto calls = port.calls();
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, "message");
    EXPECT_EQ(calls[0].title, "cannot update helper tool automatically");
    const std::string prefix = "cannot update helper tool automatically: ";
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(calls[0].message.rfind(prefix + c.message, 0), 0u) << calls[0].message;
    EXPECT_EQ(calls[0].message.substr(calls[0].message.size() - longText.size()), longText);
    if (c.sleeps == 10) {
      EXPECT_EQ(sleeps.size(), 10u) << "ten attempts a second apart";
    }
    if (c.refuse) {
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1].kind, "fatal");
      EXPECT_EQ(calls[1].title, "cannot install new helper tool");
      EXPECT_EQ(calls[1].message.rfind("cannot install new helper tool ", 0), 0u) << calls[1].message;
    } else if (std::string(c.name) == "damaged local.server") {
      // The install fails on the same file.
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[1].kind, "fatal");
    } else {
      // Installed anew: the daemon runs and knows this account.
      EXPECT_EQ(calls.size(), 1u) << calls.back().message;
      ASSERT_GT(runningDaemon(root, 0), 0);
      bool exists = false;
      EErrorCode status = statThroughDaemon(root.fixedPath(kHelperExecutable), exists);
      EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    }
    // The new copy is written under this name before the running file is moved, so a failed rename
    // leaves it there. After a good update the first test finds it gone.
    if (std::string(c.name) == "running file that cannot be renamed") {
      EXPECT_TRUE(std::filesystem::exists(root.fixedPath(kHelperExecutable) + ".new")) << "the new copy stays";
    }
  }
  platform::setMainBundlePath("");
}

TEST(UpdateHelperDaemon, ARefusedFallbackEndsTheProcess) {
  // A damaged "local.server" fails the update and the install alike; the console's fatal box ends
  // the process (in a child of the test).
  testsupport::CRedirectedSystem system;
  const std::string file = localServerPath(system.home());
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  testsupport::writeFileBytes(file, std::string(120, 'x'));
  CTempFolder scratch;
  const std::string errors = scratch.sub("stderr");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Redirects the child's stderr only. Status 3 marks a failed redirection, apart from 1 for the
    // fatal box and 0 for an update that returned.
    if (!freopen(errors.c_str(), "w", stderr)) _exit(3);
    updateHelperDaemon(nullptr);
    // _exit runs no destructors, so the child does not remove the temporary folders that the
    // parent still uses.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this must hold before the status is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string lines = bytesOf(errors);
  // The console prints the title, a colon and the message. The message itself begins with the
  // title's words, so the phrase appears twice.
  EXPECT_NE(lines.find("cannot update helper tool automatically: cannot update helper tool automatically: "),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("cannot install new helper tool: cannot install new helper tool cannot deserialize, "),
            std::string::npos)
      << lines;
}
