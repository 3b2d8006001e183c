// The keep-alive supervisor with the real daemon and with small scripts standing for daemons that
// misbehave, each in a temporary root with ports of its own.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/CLocalServerSettings.h"
#include "protocol/CHelperToolNetworkConnections.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/SupervisedWardend.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

using testsupport::CSupervisedWardend;

namespace {

const std::string kSupervisor = testsupport::toolPath("supervisor");

// The inode of a file, or of the file a process runs from (through /proc/<pid>/exe).
ino_t inodeOf(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
ino_t executableInode(pid_t pid) { return inodeOf("/proc/" + std::to_string(pid) + "/exe"); }

// The file name of the program a process runs ("" when it is gone or cannot be read).
std::string executableName(pid_t pid) {
  std::error_code error;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).filename().string();
}

// The signal-set lines of /proc/<pid>/status, as numbers ("SigBlk", "SigIgn").
unsigned long long signalSet(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::strtoull(line.c_str() + name.size() + 1, nullptr, 16);
  return ~0ull;
}

std::string text(const std::string& path) {
  std::string bytes;
  testsupport::readFileBytes(path, bytes);
  return bytes;
}

// A shell script installed as the daemon.
bool installScript(CSupervisedWardend& supervised, testsupport::CTempFolder& folder, const std::string& body) {
  const std::string path = folder.sub("program");
  return testsupport::writeFileBytes(path, "#!/bin/sh\n" + body + "\n") && chmod(path.c_str(), 0755) == 0 &&
         supervised.install(path);
}

pid_t deadPid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

}  // namespace

TEST(Supervisor, RunsTheInstalledDaemonAgainAfterItIsKilledAndTwoNeverMeet) {
  CSupervisedWardend first(kSupervisor), second(kSupervisor);
  for (CSupervisedWardend* supervised : {&first, &second}) {
    ASSERT_TRUE(supervised->install(testsupport::wardendProgram()));
    ASSERT_TRUE(supervised->start()) << supervised->process().log() << text(supervised->errorLogPath());
  }
  pid_t supervisorPid = 0, firstPid = 0, secondPid = 0;
  ASSERT_TRUE(first.readState(supervisorPid, firstPid));
  EXPECT_EQ(supervisorPid, first.process().pid());
  ASSERT_TRUE(second.readState(supervisorPid, secondPid));
  EXPECT_NE(firstPid, secondPid);
  EXPECT_EQ(executableInode(firstPid), inodeOf(first.installedPath()));

  ASSERT_EQ(kill(firstPid, SIGKILL), 0);
  // Restarted after half a second; a sanitized wardend on a busy machine can take a while to listen.
  const pid_t restarted = first.waitForWardend(firstPid, 60);
  ASSERT_GT(restarted, 0) << first.process().log();
  EXPECT_TRUE(first.process().waitForLog("ended by signal 9", 5)) << first.process().log();
  // The other supervisor's daemon was left alone.
  pid_t unchanged = 0;
  ASSERT_TRUE(second.readState(supervisorPid, unchanged));
  EXPECT_EQ(unchanged, secondPid);
  EXPECT_EQ(second.process().countLogLines("ended"), 0) << second.process().log();

  // A stop ends the daemon with SIGTERM, then the supervisor, which removes its state file.
  int exitCode = -1;
  ASSERT_TRUE(first.stop(20, exitCode)) << first.process().log();
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(kill(restarted, 0), 0);
  EXPECT_NE(access(first.statePath().c_str(), F_OK), 0);
  EXPECT_NE(first.process().log().find("ended with exit code 0"), std::string::npos) << first.process().log();
  // Its own lines went to the error log too.
  EXPECT_NE(text(first.errorLogPath()).find("supervisor: stopped"), std::string::npos);
}

TEST(Supervisor, StartsTheDaemonWithAFreshSignalState) {
  CSupervisedWardend supervised(kSupervisor);
  testsupport::CTempFolder folder;
  ASSERT_TRUE(installScript(supervised, folder, "exec sleep 600"));
  // The supervisor is started blocking and ignoring SIGPIPE; neither may reach the daemon.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  const bool started = supervised.start({}, false);
  sigaction(SIGPIPE, &previous, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(started);
  const pid_t child = supervised.waitForWardend(0, 10, false);
  ASSERT_GT(child, 0) << supervised.process().log();
  // The state file names the child as soon as it is forked, while it may still be the supervisor's
  // copy setting up its signals; the state is the daemon's once the script has become "sleep".
  ASSERT_TRUE(testsupport::waitFor([&] { return executableName(child) == "sleep"; }, 10))
      << executableName(child) << "\n" << supervised.process().log();
  const unsigned long long bit = 1ull << (SIGPIPE - 1);
  EXPECT_EQ(signalSet(supervised.process().pid(), "SigIgn") & bit, bit);
  EXPECT_EQ(signalSet(child, "SigBlk"), 0ull);
  EXPECT_EQ(signalSet(child, "SigIgn") & bit, 0ull);
  // The descriptor limit of the service unit (or all there is where the hard limit cannot be raised).
  rlimit files{};
  ASSERT_EQ(prlimit(child, RLIMIT_NOFILE, nullptr, &files), 0);
  if (files.rlim_max < 32768u) {
    EXPECT_EQ(files.rlim_cur, files.rlim_max);
  } else {
    EXPECT_EQ(files.rlim_cur, 32768u);
  }
}

TEST(Supervisor, BacksOffFromADaemonThatCannotRun) {
  struct SCase {
    const char* name;
    const char* script;  // null: no file at the path; "": a file that is not executable
    const char* line;    // what each failed start logs
  } cases[] = {
      {"missing", nullptr, "cannot start"},
      {"not executable", "", "it is not an executable file"},
      {"exits at once", "exit 3", "ended with exit code 3"},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    CSupervisedWardend supervised(kSupervisor);
    testsupport::CTempFolder folder;
    if (c.script && *c.script) {
      ASSERT_TRUE(installScript(supervised, folder, c.script));
    } else if (c.script) {
      ASSERT_TRUE(installScript(supervised, folder, "exit 0"));
      ASSERT_EQ(chmod(supervised.installedPath().c_str(), 0644), 0);
    }
    ASSERT_TRUE(supervised.start({}, false));
    testsupport::CWardendProcess& process = supervised.process();
    ASSERT_TRUE(process.waitForLog("times in a row soon after its start, waiting 2000 ms", 20)) << process.log();
    // Five quick ends, then the back-off: no sixth try came before it was announced.
    EXPECT_EQ(process.countLogLines(c.line), 5) << process.log();
    // After the back-off it tries again.
    EXPECT_TRUE(process.waitForLogLines(c.line, 6, 20)) << process.log();
    int exitCode = -1;
    ASSERT_TRUE(supervised.stop(10, exitCode));
    EXPECT_EQ(exitCode, 0);
  }
}

TEST(Supervisor, KillsADaemonThatIgnoresSIGTERMAfterTheTimeOut) {
  CSupervisedWardend supervised(kSupervisor);
  testsupport::CTempFolder folder;
  ASSERT_TRUE(installScript(supervised, folder, "trap '' TERM\nexec sleep 600"));
  ASSERT_TRUE(supervised.start({"--stop-timeout", "300"}, false));
  const pid_t child = supervised.waitForWardend(0, 10, false);
  ASSERT_GT(child, 0) << supervised.process().log();
  // Stop only once the script ignores SIGTERM.
  const unsigned long long term = 1ull << (SIGTERM - 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((signalSet(child, "SigIgn") & term) != term && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(signalSet(child, "SigIgn") & term, term);
  int exitCode = -1;
  ASSERT_TRUE(supervised.stop(10, exitCode)) << supervised.process().log();
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(supervised.process().log().find("did not stop within 300 ms, sending SIGKILL"), std::string::npos)
      << supervised.process().log();
  EXPECT_NE(kill(child, 0), 0);
}

TEST(Supervisor, ReplacesAStaleStateFileAndRefusesToRunBesideALiveOne) {
  CSupervisedWardend supervised(kSupervisor);
  testsupport::CTempFolder folder;
  ASSERT_TRUE(installScript(supervised, folder, "exec sleep 600"));
  ASSERT_EQ(system(("mkdir -p '" + supervised.process().fixedPath("/var/run") + "'").c_str()), 0);
  const pid_t gone = deadPid();
  ASSERT_TRUE(testsupport::writeFileBytes(supervised.statePath(),
                                          "supervisor " + std::to_string(gone) + "\nchild 0\n"));
  ASSERT_TRUE(supervised.start({}, false));
  ASSERT_GT(supervised.waitForWardend(0, 10, false), 0);
  EXPECT_NE(supervised.process().log().find("replacing the stale state file"), std::string::npos)
      << supervised.process().log();
  pid_t supervisorPid = 0, child = 0;
  ASSERT_TRUE(supervised.readState(supervisorPid, child));
  EXPECT_EQ(supervisorPid, supervised.process().pid());

  // A second supervisor on the same state file ends at once and changes nothing.
  testsupport::CWardendProcess second;
  second.setArguments({"--state", supervised.statePath(), "--program", supervised.installedPath()});
  ASSERT_TRUE(second.start(kSupervisor, false));
  int exitCode = -1;
  ASSERT_TRUE(second.waitForExit(10, exitCode));
  EXPECT_EQ(exitCode, 1);
  EXPECT_NE(second.log().find("another supervisor (pid " + std::to_string(supervisorPid) + ") runs"),
            std::string::npos)
      << second.log();
  pid_t after = 0, afterChild = 0;
  ASSERT_TRUE(supervised.readState(after, afterChild));
  EXPECT_EQ(after, supervisorPid);
  EXPECT_EQ(afterChild, child);
}

TEST(Supervisor, RestartRequestStartsTheReplacedExecutableAndTheLogsKeepEveryLine) {
  testsupport::CRedirectedSystem application;
  CSupervisedWardend supervised(kSupervisor);
  ASSERT_TRUE(supervised.install(testsupport::wardendProgram()));
  ASSERT_TRUE(supervised.start()) << supervised.process().log() << text(supervised.errorLogPath());
  pid_t supervisorPid = 0, first = 0;
  ASSERT_TRUE(supervised.readState(supervisorPid, first));

  // The application hands its local credentials to the fresh daemon, as its installer does.
  CLocalServerSettings credentials;
  EErrorCode status;
  credentials.save(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  {
    CHelperToolNetworkConnections pool;
    pool.m_blocalHelper = true;
    pool.m_port = supervised.process().commandPort();
    map<TString, TString> users;
    users[credentials.m_userName] = credentials.m_password;
    sendUsersList(pool, "127.0.0.1", users, status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  const ino_t oldFile = inodeOf(supervised.installedPath());
  ASSERT_TRUE(supervised.install(testsupport::wardendProgram()));
  const ino_t newFile = inodeOf(supervised.installedPath());
  ASSERT_NE(oldFile, newFile);
  EXPECT_EQ(executableInode(first), oldFile);

  {
    CZvfNetworkConnections pool;
    pool.m_blocalHelper = true;
    pool.m_port = supervised.process().commandPort();
    sendRestartRequest(pool, "127.0.0.1", status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  }
  const pid_t second = supervised.waitForWardend(first, 20);
  ASSERT_GT(second, 0) << supervised.process().log();
  EXPECT_EQ(executableInode(second), newFile);
  EXPECT_TRUE(supervised.process().waitForLog("(pid " + std::to_string(first) + ") ended with exit code 0", 5))
      << supervised.process().log();

  // Both runs' lines are in the logs: the second start appended, it did not truncate.
  int exitCode = -1;
  ASSERT_TRUE(supervised.stop(20, exitCode));
  const std::string output = text(supervised.outputLogPath()) + text(supervised.errorLogPath());
  EXPECT_NE(output.find("(pid " + std::to_string(first) + ") ended"), std::string::npos) << output;
  EXPECT_NE(output.find("(pid " + std::to_string(second) + ") ended"), std::string::npos) << output;
}

TEST(ServiceUnit, KeepsTheDaemonRunningAppendsBothLogsAndPassesVerification) {
  const std::string unit = testsupport::sourcePath("scripts/com.tessaly.wardend.service");
  const std::string textOfUnit = text(unit);
  for (const char* line :
       {"ExecStart=/Library/PrivilegedHelperTools/com.tessaly.wardend\n", "Restart=always\n", "RestartSec=1\n",
        "StandardOutput=append:/var/log/wardend.log\n", "StandardError=append:/var/log/wardenderror.log\n",
        "LimitNOFILE=32768\n"})
    EXPECT_NE(textOfUnit.find(line), std::string::npos) << line;
  if (access("/usr/bin/systemd-analyze", X_OK) != 0) GTEST_SKIP() << "systemd is not installed";
  // Verified in a root of its own: the system's units, the unit and an executable at its path.
  testsupport::CTempFolder root;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::create_directories(root.sub("usr/lib/systemd"), error);
  fs::copy("/lib/systemd/system", root.sub("usr/lib/systemd/system"),
           fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  ASSERT_FALSE(error) << error.message();
  fs::create_directories(root.sub("etc/systemd/system"));
  fs::create_directories(root.sub("Library/PrivilegedHelperTools"));
  fs::copy_file(unit, root.sub("etc/systemd/system/com.tessaly.wardend.service"));
  fs::copy_file("/bin/true", root.sub("Library/PrivilegedHelperTools/com.tessaly.wardend"));
  const std::string command =
      "systemd-analyze verify --root='" + root.path() + "' com.tessaly.wardend.service 2>&1";
  FILE* run = popen(command.c_str(), "r");
  ASSERT_NE(run, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, run)) output += buffer;
  EXPECT_EQ(pclose(run), 0) << output;
  EXPECT_EQ(output, "");
}
