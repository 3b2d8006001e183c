// One windowed application per account, with the built program under one redirected home and root: a
// second start asks the first to quit and goes on once it has; a first that ignores the requests is
// ended; an instance entry of another account is neither asked nor signalled, and the program run by
// another account beside ours is left running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <pwd.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/childprocess.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/NoDesktopSession.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

namespace {

using testsupport::CProgramRun;

using testsupport::waitFor;

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string instances() const { return m_system.home() + "/.tessaly-instances"; }
  bool joined(pid_t pid) const { return std::filesystem::exists(instances() + "/" + std::to_string(pid)); }
  // The start has run through: its first pass saved the job list, after the older instances were dealt with.
  bool started() const {
    return std::filesystem::exists(m_system.home() + "/Library/Application Support/tessaly/jobs.settings");
  }
  CProgramRun* windowed() { return new CProgramRun(testsupport::tessalyProgram(), {}); }

  testsupport::CRedirectedSystem m_system;
  // No desktop session: no browser is opened for the started programs.
  testsupport::CNoDesktopSession m_noDesktop;
};

TEST_F(SingleInstanceTest, TheSecondStartEndsTheFirstAndTakesOver) {
  struct SCase {
    const char* name;
    bool firstStopped;  // stopped: it cannot answer, so it is ended after the requests
    int firstExit;
    int endSignal;  // how the second is ended afterwards: a service manager's stop or Ctrl-C
  } cases[] = {{"the first quits when asked", false, 0, SIGTERM},
               {"a first that cannot answer is killed", true, 128 + SIGKILL, SIGINT}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_system.home() + "/Library");
    std::unique_ptr<CProgramRun> first(windowed());
    ASSERT_TRUE(waitFor([&] { return joined(first->pid()) && started(); })) << first->output();
    if (c.firstStopped) {
      ASSERT_EQ(kill(first->pid(), SIGSTOP), 0);
    }
    std::unique_ptr<CProgramRun> second(windowed());
    int exitValue = -1;
    ASSERT_TRUE(first->ended(90, exitValue)) << first->output();
    EXPECT_EQ(exitValue, c.firstExit) << first->output();
    // The second went on: it is on the bus and still runs once the first has gone.
    ASSERT_TRUE(waitFor([&] { return joined(second->pid()); })) << second->output();
    // A killed first leaves its entry behind (a later look removes it); one that quit takes it away.
    if (!c.firstStopped) {
      EXPECT_FALSE(joined(first->pid()));
    }
    EXPECT_FALSE(second->ended(0, exitValue)) << second->output();
    // Either signal ends it through its termination: it leaves the instance folder and exits with 0.
    ASSERT_EQ(kill(second->pid(), c.endSignal), 0);
    ASSERT_TRUE(second->ended(60, exitValue)) << second->output();
    EXPECT_EQ(exitValue, 0) << second->output();
    EXPECT_FALSE(joined(second->pid()));
    EXPECT_NE(second->output().find("http://127.0.0.1:"), std::string::npos) << second->output();
  }
}

// An entry in the instance folder that belongs to another account, named after a live process of that
// account, is not ours: the start neither posts to it nor signals the process.
TEST_F(SingleInstanceTest, AnotherAccountsInstanceIsNeitherAskedNorSignalled) {
  constexpr unsigned kOther = 65533;
  platform::SChildTool other;
  bool made = testsupport::runAsAccountIds(kOther, [&] {
    platform::EToolStartStep step;
    EXPECT_EQ(platform::startTool({"/bin/sleep", "300"}, other, step), 0);
  });
  if (!made) GTEST_SKIP() << "needs root to run a process of another account";
  ASSERT_GT(other.pid, 0);
  ASSERT_EQ(mkdir(instances().c_str(), 0700), 0);
  const std::string entry = instances() + "/" + std::to_string(other.pid);
  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(entry.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, entry.c_str(), entry.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
  ASSERT_EQ(chown(entry.c_str(), kOther, kOther), 0);

  std::unique_ptr<CProgramRun> run(windowed());
  ASSERT_TRUE(waitFor([&] { return joined(run->pid()) && started(); })) << run->output();
  // Asked nothing, and still running.
  char notice[256];
  EXPECT_LT(recv(listener, notice, sizeof notice, 0), 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(kill(other.pid, 0), 0);
  int exitValue = -1;
  ASSERT_EQ(kill(run->pid(), SIGTERM), 0);
  ASSERT_TRUE(run->ended(60, exitValue));
  EXPECT_EQ(exitValue, 0) << run->output();
  close(listener);
  platform::killTool(other);
  platform::closeToolOutput(other);
}

// The built program run by another system account, in its own home, while ours runs: neither start
// asks the other to quit or ends it, so both stay up until each is stopped.
TEST_F(SingleInstanceTest, TheProgramOfAnotherAccountAndOursLeaveEachOtherRunning) {
  testsupport::CTempFolder otherHome, otherRoot;
  testsupport::CSystemAccount account(false, otherHome.path());
  if (!account.ok()) GTEST_SKIP() << account.why();
  const passwd* entry = getpwnam(account.name().c_str());
  ASSERT_NE(entry, nullptr);
  const uid_t uid = entry->pw_uid;
  for (const std::string& folder : {otherHome.path(), otherRoot.path()}) {
    ASSERT_EQ(chown(folder.c_str(), uid, entry->pw_gid), 0) << folder;
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0) << folder;
  }
  const std::string otherInstances = otherHome.path() + "/.tessaly-instances";
  const std::string otherJobs = otherHome.path() + "/Library/Application Support/tessaly/jobs.settings";

  std::unique_ptr<CProgramRun> ours(windowed());
  ASSERT_TRUE(waitFor([&] { return joined(ours->pid()) && started(); })) << ours->output();
  // The other account's program, started with its ids and its own home and root.
  std::unique_ptr<CProgramRun> theirs;
  ASSERT_TRUE(testsupport::runAsAccountIds(uid, [&] {
    theirs.reset(new CProgramRun("/usr/bin/env", {"HOME=" + otherHome.path(), "TESSALY_ROOT=" + otherRoot.path(),
                                                   testsupport::tessalyProgram()}));
  }));
  ASSERT_TRUE(waitFor([&] {
    return std::filesystem::exists(otherInstances + "/" + std::to_string(theirs->pid())) && std::filesystem::exists(otherJobs);
  })) << theirs->output();
  struct stat theirEntry {};
  ASSERT_EQ(stat((otherInstances + "/" + std::to_string(theirs->pid())).c_str(), &theirEntry), 0);
  EXPECT_EQ(theirEntry.st_uid, uid) << "the other program does not run as the other account";
  int exitValue = -1;
  EXPECT_FALSE(ours->ended(0, exitValue)) << "the other account's start ended ours: " << ours->output();
  // Our second start now: it deals with our own instances only.
  {
    std::unique_ptr<CProgramRun> second(windowed());
    ASSERT_TRUE(ours->ended(90, exitValue)) << ours->output();
    EXPECT_EQ(exitValue, 0) << ours->output();
    ASSERT_TRUE(waitFor([&] { return joined(second->pid()); })) << second->output();
    ASSERT_EQ(kill(second->pid(), SIGTERM), 0);
    ASSERT_TRUE(second->ended(60, exitValue)) << second->output();
  }
  EXPECT_FALSE(theirs->ended(0, exitValue)) << "the other account's program ended: " << theirs->output();
  ASSERT_EQ(kill(theirs->pid(), SIGTERM), 0);
  ASSERT_TRUE(theirs->ended(60, exitValue)) << theirs->output();
  EXPECT_EQ(exitValue, 0) << theirs->output();
}

}  // namespace
