// The built program started twice for one account: the second start's switch waits for the first
// instance to quit, then carries itself out; a command line that is none of the program's forms is
// refused before anything else happens. Each test has its own root and home, so instances of other
// tests never meet.
#include "app/services/commandlineswitches.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/services/helperinstall.h"
#include "platform/instancebus.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace {

const std::string kProgram = std::string(testsupport::bundleDir()) + "/Contents/MacOS/Tessaly";

// One run of the built program (tests/support/ProgramRun.h).
class CProgramRun : public testsupport::CProgramRun {
 public:
  explicit CProgramRun(const std::vector<std::string>& arguments) : testsupport::CProgramRun(kProgram, arguments) {}
};

using testsupport::waitFor;

// The places one account's configuration and the helper live in, planted in the test's root and home.
struct SPlaces {
  explicit SPlaces(const testsupport::CRedirectedSystem& system)
      : shared(system.root() + "/Users/Shared/tessaly"),
        user(system.home() + "/Library/Application Support/tessaly"),
        job(system.root() + kHelperJobFile),
        helper(system.root() + kHelperExecutable),
        instances(system.home() + "/.tessaly-instances") {}
  void plant() const {
    for (const std::string& file : {shared + "/server.settings", shared + "/keep", user + "/jobs.settings", job, helper}) {
      std::filesystem::create_directories(std::filesystem::path(file).parent_path());
      EXPECT_TRUE(testsupport::writeFileBytes(file, "x"));
    }
  }
  bool joined(pid_t pid) const { return std::filesystem::exists(instances + "/" + std::to_string(pid)); }
  // Which file "local.settings" is now (0 when there is none): every start that gets past the wait for
  // other instances saves it anew, through a new file renamed over the old one.
  ino_t settingsFile() const {
    struct stat about {};
    return stat((user + "/local.settings").c_str(), &about) == 0 ? about.st_ino : 0;
  }
  // The instance has read the planted jobs file: not a valid one, it is set aside as broken (a new
  // one is written when the jobs are next saved).
  bool jobsRead() const { return std::filesystem::exists(user + "/jobs.settings.broken"); }
  bool started() const {
    std::string settings;
    return testsupport::readFileBytes(user + "/local.settings", settings) &&
           settings.find("2.5.104242") != std::string::npos;
  }
  // The names in the account's folder.
  std::set<std::string> userFiles() const {
    std::set<std::string> names;
    std::error_code error;  // a missing folder has no names
    for (const auto& entry : std::filesystem::directory_iterator(user, error)) names.insert(entry.path().filename());
    return names;
  }
  std::string shared, user, job, helper, instances;
};

}  // namespace

TEST(Switches, UninstallWaitsForTheRunningInstanceThenRemoves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the helper's files are root's";
  struct SCase {
    const char* argument;
    bool running;  // a first instance runs
    bool planted;  // the account stored something
    bool sharedKept;
  };
  const SCase cases[] = {
      {"-uninstall", true, true, true},
      {"-uninstall-all", true, true, false},
      {"-uninstall", false, false, true},  // an account that never stored anything
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::string(c.argument) + (c.running ? " with a running instance" : " alone"));
    testsupport::CRedirectedSystem system;
    SPlaces places(system);
    if (c.planted) places.plant();
    std::unique_ptr<CProgramRun> first;
    if (c.running) {
      first = std::make_unique<CProgramRun>(std::vector<std::string>{"-headless"});
      ASSERT_TRUE(waitFor([&] { return places.joined(first->pid()) && places.started(); }));
    }
    CProgramRun second({c.argument});
    int exitValue = -1;
    ASSERT_TRUE(second.ended(120, exitValue)) << second.output();
    EXPECT_EQ(exitValue, 0) << second.output();
    if (first) {
      int firstExit = -1;
      ASSERT_TRUE(first->ended(1, firstExit)) << "the first instance still runs";
      EXPECT_EQ(firstExit, 0) << first->output();
    }
    EXPECT_EQ(second.output().find("cannot uninstall"), std::string::npos) << second.output();
    EXPECT_FALSE(std::filesystem::exists(places.shared + "/server.settings"));
    EXPECT_FALSE(std::filesystem::exists(places.user));
    EXPECT_EQ(std::filesystem::exists(places.shared + "/keep"), c.sharedKept && c.planted);
    EXPECT_EQ(std::filesystem::exists(places.shared), c.sharedKept);
    EXPECT_FALSE(std::filesystem::exists(places.job));
    EXPECT_FALSE(std::filesystem::exists(places.helper));
  }
}

namespace {

// Every item below a folder with its type, size and modification time, to show that nothing changed.
std::map<std::string, std::string> folderState(const std::string& root) {
  std::map<std::string, std::string> state;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    struct stat info {};
    if (lstat(it->path().c_str(), &info) != 0) continue;
    state[it->path().string()] = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) + " " +
                                 std::to_string(info.st_mtim.tv_sec) + "." + std::to_string(info.st_mtim.tv_nsec);
  }
  return state;
}

}  // namespace

const std::string kUsage =
    "usage: Tessaly\n"
    "       Tessaly -headless\n"
    "       Tessaly -headless-once\n"
    "       Tessaly -backup-now <job name>\n"
    "       Tessaly -verify <job name>\n"
    "       Tessaly -restore-newest <job name> <folder>\n"
    "       Tessaly -uninstall | -uninstall-all | -uninstall-helper\n"
    "       Tessaly -restore-configuration <archive>\n";

// A usage error prints the usage and ends with 2 before anything else: a running instance (this test
// on the account's bus) is not asked to quit, and neither the account's folder nor the root changes.
TEST(Switches, AUsageErrorEndsWithTwoBeforeAnythingElse) {
  struct SCase {
    std::vector<std::string> arguments;
    std::string error;
  };
  const SCase cases[] = {
      {{"-bogus"}, "unknown argument -bogus"},
      {{"-Uninstall"}, "unknown argument -Uninstall"},
      {{"Job"}, "unknown argument Job"},
      {{"-backup-now"}, "-backup-now needs <job name>"},
      {{"-verify"}, "-verify needs <job name>"},
      {{"-restore-newest", "Job"}, "-restore-newest needs <job name> <folder>"},
      {{"-restore-configuration"}, "-restore-configuration needs <archive>"},
      {{"-headless-once", "extra"}, "-headless-once takes no argument"},
      {{"-headless", "extra"}, "-headless takes no argument"},
      {{"-uninstall", "extra"}, "-uninstall takes no argument"},
      {{"-backup-now", "Job", "extra"}, "-backup-now takes <job name> only"},
      {{"-restore-newest", "Job", "/tmp", "extra"}, "-restore-newest takes <job name> <folder> only"},
  };
  testsupport::CRedirectedSystem system;
  SPlaces places(system);
  places.plant();
  platform::CInstanceBus running;
  std::string reason;
  ASSERT_TRUE(running.join(reason)) << reason;
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.arguments[0] + (c.arguments.size() > 1 ? " ..." : ""));
    const auto home = folderState(system.home());
    const auto root = folderState(system.root());
    CProgramRun run(c.arguments);
    int exitValue = -1;
    ASSERT_TRUE(run.ended(60, exitValue)) << "the start did not end: " << run.output();
    EXPECT_EQ(exitValue, 2);
    EXPECT_EQ(run.output(), "Tessaly: " + c.error + "\n" + kUsage);
    // A notice sent is queued on this socket before the sender ends.
    std::string name, object;
    EXPECT_FALSE(running.receive(0, name, object)) << "a notice came: " << name;
    EXPECT_EQ(folderState(system.home()), home);
    EXPECT_EQ(folderState(system.root()), root);
  }
}

TEST(Switches, AStoppedInstanceKeepsTheSwitchAskingAndChangesNothing) {
  testsupport::CRedirectedSystem system;
  SPlaces places(system);
  places.plant();
  CProgramRun first({"-headless"});
  // Stopped once its start has dealt with the jobs file, so that what the account holds stays as
  // it is while it is stopped.
  ASSERT_TRUE(waitFor([&] { return places.joined(first.pid()) && places.started() && places.jobsRead(); }));
  ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
  const std::set<std::string> account = places.userFiles();
  CProgramRun second({"-uninstall"});
  int exitValue = -1;
  EXPECT_FALSE(second.ended(3, exitValue)) << second.output();
  // Ctrl-C ends the waiting switch; everything stays in place.
  kill(second.pid(), SIGINT);
  ASSERT_TRUE(second.ended(30, exitValue));
  EXPECT_TRUE(std::filesystem::exists(places.shared + "/server.settings"));
  EXPECT_EQ(places.userFiles(), account);
  EXPECT_TRUE(std::filesystem::exists(places.helper));
  kill(first.pid(), SIGCONT);
  kill(first.pid(), SIGTERM);
  ASSERT_TRUE(first.ended(60, exitValue));
  EXPECT_EQ(exitValue, 0) << first.output();
}

TEST(Switches, AUserFolderNobodyMayRemoveStopsTheUninstallBeforeTheHelper) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a bind mount";
  testsupport::CRedirectedSystem system;
  SPlaces places(system);
  places.plant();
  // Something mounted on a file in it: not even root removes that, flags lifted or not.
  ASSERT_TRUE(testsupport::writeFileBytes(system.root() + "/other", "y"));
  if (!testsupport::runTool({"mount", "--bind", system.root() + "/other", places.user + "/jobs.settings"}))
    GTEST_SKIP() << "cannot bind-mount here";
  CProgramRun run({"-uninstall"});
  int exitValue = -1;
  const bool ended = run.ended(120, exitValue);
  testsupport::runTool({"umount", places.user + "/jobs.settings"});
  ASSERT_TRUE(ended);
  EXPECT_EQ(exitValue, 0);
  EXPECT_NE(run.output().find("cannot uninstall: cannot uninstall: "), std::string::npos) << run.output();
  EXPECT_TRUE(std::filesystem::exists(places.user + "/jobs.settings"));
  EXPECT_TRUE(std::filesystem::exists(places.job));
  EXPECT_TRUE(std::filesystem::exists(places.helper));
}

TEST(Start, UnwritableRootCertificatesEndTheStartWithTheLibrarysLine) {
  testsupport::CRedirectedSystem system;
  // The shared folder is a file: the certificates cannot be installed there.
  std::filesystem::create_directories(system.root() + "/Users/Shared");
  ASSERT_TRUE(testsupport::writeFileBytes(system.root() + "/Users/Shared/tessaly", "in the way"));
  CProgramRun run({});
  int exitValue = -1;
  ASSERT_TRUE(run.ended(60, exitValue));
  EXPECT_EQ(exitValue, 0);
  const std::string prefix = "CSocket::initilization error:  cannot install root certificates, ";
  EXPECT_EQ(run.output().rfind(prefix, 0), 0u) << run.output();
  EXPECT_EQ(run.output().find('\n'), run.output().size() - 1) << run.output();
  EXPECT_FALSE(std::filesystem::exists(system.home() + "/.tessaly-instances"));
}

namespace {

// The lines of the account's run logs of the job "Job" that follow their first "=== Backup started".
int backupLogLines(const std::string& home) {
  const std::string logs = home + "/Library/Logs";
  if (!std::filesystem::exists(logs)) return 0;
  int lines = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs)) {
    if (!entry.is_regular_file() || !entry.path().string().ends_with("-Job.log")) continue;
    std::string text;
    if (!testsupport::readFileBytes(entry.path().string(), text)) continue;
    const size_t start = text.find("=== Backup started");
    if (start == std::string::npos) continue;
    lines += static_cast<int>(std::count(text.begin() + static_cast<long>(start), text.end(), '\n'));
  }
  return lines;
}

// Everything the account's run logs hold.
std::string runLogs(const std::string& home) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home + "/Library/Logs")) {
    std::string text;
    if (entry.is_regular_file() && testsupport::readFileBytes(entry.path().string(), text)) all += text;
  }
  return all;
}

}  // namespace

// The application loop stopped while a backup copies (by a signal, or by another instance that wants
// to run): the run ends as the user's stop ends it, resumable, and the program ends with 0. The
// user's next backup resumes it (the scheduler waits before it tries a failed backup again).
TEST(Start, ALoopStoppedWhileAJobRunsLeavesAResumableRun) {
  for (const char* way : {"SIGTERM", "shutDownRequest"}) {
    SCOPED_TRACE(way);
    testsupport::CRedirectedSystem system;
    testsupport::CTempFolder work;
    // Enough files that the backup still copies long after the test has seen it start.
    for (int folder = 0; folder < 60; ++folder) {
      const std::string path = work.sub("source/d" + std::to_string(folder));
      std::filesystem::create_directories(path);
      for (int file = 0; file < 50; ++file)
        ASSERT_TRUE(testsupport::writeFileBytes(path + "/f" + std::to_string(file), std::string(2048, char('a' + file % 26))));
    }
    ASSERT_TRUE(testsupport::runTool({testsupport::setupProgram(), "--name", "Job", "--source", work.sub("source"),
                                      "--storage", work.sub("storage")}));
    CProgramRun loop({"-headless"});
    ASSERT_TRUE(waitFor([&] { return backupLogLines(system.home()) > 200; })) << loop.output();
    const std::string continueFile = system.home() + "/Library/Application Support/tessaly/Job.continue.backup";
    int exitValue = -1;
    std::unique_ptr<CProgramRun> next;
    if (std::string(way) == "SIGTERM") {
      kill(loop.pid(), SIGTERM);
      ASSERT_TRUE(loop.ended(120, exitValue)) << loop.output();
    } else {
      // The next instance asks this one to quit and, once it has, backs the job up.
      next = std::make_unique<CProgramRun>(std::vector<std::string>{"-backup-now", "Job"});
      ASSERT_TRUE(loop.ended(120, exitValue)) << loop.output();
    }
    EXPECT_EQ(exitValue, 0) << loop.output();
    // The run's last line names the user's stop, wherever in the run it came.
    const std::string logs = runLogs(system.home());
    EXPECT_NE(logs.find("stopped by user\n=== Backup finished with error(s)"), std::string::npos) << loop.output();
    if (!next) {
      EXPECT_TRUE(std::filesystem::exists(continueFile));
      next = std::make_unique<CProgramRun>(std::vector<std::string>{"-backup-now", "Job"});
    }
    ASSERT_TRUE(next->ended(300, exitValue)) << next->output();
    EXPECT_EQ(exitValue, 0) << next->output();
    EXPECT_NE(runLogs(system.home()).find("continue file read"), std::string::npos) << "the run resumed";
    EXPECT_FALSE(std::filesystem::exists(continueFile));
  }
}

// Without a switch the windowed application starts: it prints its page's entry address once (the
// address is in no log), opens it with the opener only in a desktop session, and ends on SIGTERM with
// its settings written.
TEST(Start, TheWindowedStartPrintsItsAddressOnceAndOpensItOnlyInADesktopSession) {
  for (const char* display : {":7", ""}) {
    SCOPED_TRACE(*display ? "a desktop session" : "no desktop session");
    testsupport::CRedirectedSystem system;
    testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record());
    const char* oldDisplay = getenv("DISPLAY");
    const std::string kept = oldDisplay ? oldDisplay : "";
    const char* oldWayland = getenv("WAYLAND_DISPLAY");
    const std::string keptWayland = oldWayland ? oldWayland : "";
    unsetenv("WAYLAND_DISPLAY");
    if (*display) setenv("DISPLAY", display, 1);
    else unsetenv("DISPLAY");
    setenv("TESSALY_TOOL_OPENER", opener.path().c_str(), 1);  // the program's own tool setting
    CProgramRun run({});
    unsetenv("TESSALY_TOOL_OPENER");
    if (oldDisplay) setenv("DISPLAY", kept.c_str(), 1);
    else unsetenv("DISPLAY");
    if (oldWayland) setenv("WAYLAND_DISPLAY", keptWayland.c_str(), 1);
    const std::string settings = system.home() + "/Library/Application Support/tessaly/local.settings";
    // The start has run once its pass has saved the job list; the address comes before that.
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(system.home() + "/Library/Application Support/tessaly/jobs.settings"); }));
    ASSERT_EQ(kill(run.pid(), SIGTERM), 0);
    int exitValue = -1;
    ASSERT_TRUE(run.ended(60, exitValue)) << run.output();
    EXPECT_EQ(exitValue, 0) << run.output();
    const std::string& output = run.output();
    const size_t at = output.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string address = output.substr(at, output.find('\n', at) - at);
    EXPECT_NE(address.find("/?t="), std::string::npos);
    EXPECT_EQ(output.find("http://127.0.0.1:", at + 1), std::string::npos) << "printed once: " << output;
    const std::vector<std::string> opened = *display ? opener.waitForArguments(2) : opener.recordedArguments();
    if (*display) {
      ASSERT_EQ(opened.size(), 2u);
      EXPECT_EQ(opened[1], address);
    } else {
      EXPECT_TRUE(opened.empty());
    }
    // The token is in no log the start wrote.
    const std::string token = address.substr(address.find("?t=") + 3);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(system.home())) {
      std::string bytes;
      if (!entry.is_regular_file() || !testsupport::readFileBytes(entry.path().string(), bytes)) continue;
      EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(std::filesystem::exists(settings));
  }
}


// Starts that wait for the same running instance give way to the latest of them, so exactly one goes
// on once the running one has quit; a wait for an instance that does not quit ends at its limit with a
// line and 1, having done nothing.
TEST(Switches, WaitingStartsGiveWayToTheLatestAndEveryWaitEnds) {
  testsupport::CRedirectedSystem system;
  testsupport::CTempFolder work;
  std::filesystem::create_directories(work.sub("source"));
  ASSERT_TRUE(testsupport::writeFileBytes(work.sub("source/a"), "contents"));
  ASSERT_TRUE(testsupport::runTool({testsupport::setupProgram(), "--name", "Job", "--source", work.sub("source"),
                                    "--storage", work.sub("storage")}));
  int exitValue = -1;
  {
    CProgramRun backup({"-backup-now", "Job"});
    ASSERT_TRUE(backup.ended(300, exitValue)) << backup.output();
    ASSERT_EQ(exitValue, 0) << backup.output();
  }
  SPlaces places(system);
  const std::string target = work.sub("restored");
  for (const bool quits : {true, false}) {
    SCOPED_TRACE(quits ? "the running instance quits" : "the running instance never quits");
    const ino_t settingsBefore = places.settingsFile();
    CProgramRun running({"-headless"});
    // Joined and past its own wait for other instances (which would give way to the starts below).
    ASSERT_TRUE(waitFor([&] { return places.joined(running.pid()) && places.settingsFile() != settingsBefore; }));
    // Held so that the starts below find it and wait for it.
    ASSERT_EQ(kill(running.pid(), SIGSTOP), 0);
    if (!quits) setenv("TESSALY_QUIT_WAIT_SECONDS", "2", 1);
    CProgramRun restore({"-restore-newest", "Job", target});
    ASSERT_TRUE(waitFor([&] { return places.joined(restore.pid()); }));
    if (!quits) {
      unsetenv("TESSALY_QUIT_WAIT_SECONDS");
      ASSERT_TRUE(restore.ended(60, exitValue)) << "the wait has no end: " << restore.output();
      EXPECT_EQ(exitValue, 1);
      EXPECT_EQ(restore.output(), "Tessaly: the running instance (process " + std::to_string(running.pid()) +
                                      ") did not quit within 2 seconds; -restore-newest was not carried out\n");
      EXPECT_FALSE(std::filesystem::exists(target));
      continue;
    }
    CProgramRun verify({"-verify", "Job"});
    ASSERT_TRUE(waitFor([&] { return places.joined(verify.pid()); }));
    // The earlier start gives way as soon as it sees the later one, the running one still held.
    ASSERT_TRUE(restore.ended(60, exitValue)) << "the starts wait for each other: " << restore.output();
    EXPECT_EQ(exitValue, 1);
    EXPECT_EQ(restore.output(), "Tessaly: a later start (process " + std::to_string(verify.pid()) +
                                    ") runs instead; -restore-newest was not carried out\n");
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_EQ(kill(running.pid(), SIGCONT), 0);
    ASSERT_TRUE(running.ended(120, exitValue)) << running.output();
    EXPECT_EQ(exitValue, 0) << running.output();
    ASSERT_TRUE(verify.ended(300, exitValue)) << verify.output();
    EXPECT_EQ(exitValue, 0) << verify.output();
    EXPECT_NE(verify.output().find("Job finished: "), std::string::npos) << verify.output();
  }
}
