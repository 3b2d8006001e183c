// Backups of the real application followed in a real browser while things go wrong around them (the
// built Tessaly with its windows under a redirected home and root, journeyruns.js driving Chromium):
// the job set up as `make run` sets it up, on a server of tessaly-run-server or a local folder of
// tessaly-setup; the browser closed during a run, the program killed during one and started again,
// two tabs and their streams cut mid-run. Each ends with the newest version restored as `make run`
// restores it and compared with the source by scripts/compare-trees.py.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/NoDesktopSession.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"

// The set-up programs of `make run` are built with the test build's test support only.
#ifdef TESSALY_HAVE_RUN_SERVER

namespace {

using testsupport::CProgramRun;

const char kJob[] = "Journey";
// The scale of gen-tree.py for the tree added before a backup that the page acts during: about 35 MB
// in 500 files, several seconds of a run in the test build.
const char kBulkScale[] = "0.05";

class JourneyRunsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_unavailable = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
    if (!m_unavailable.empty()) return;
    mkdir(m_shots.c_str(), 0755);
    // A server's login account reaches its storage below this folder.
    ASSERT_EQ(chmod(m_work.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(m_sync.c_str(), 0755), 0);
    // A small first tree: the start's own backup is quick; each scenario adds more before it acts.
    ASSERT_EQ(runToEnd({"python3", testsupport::sourcePath("bench/backup/gen-tree.py"), "--scale", "0.002", m_source}),
              0);
  }

  // Runs a program to its end (within 5 minutes); its exit value, or -1. Its output goes to m_said.
  int runToEnd(const std::vector<std::string>& argv) {
    std::vector<std::string> arguments(argv.begin() + 1, argv.end());
    std::string program = argv[0];
    if (program.find('/') == std::string::npos) program = "/usr/bin/" + program;
    CProgramRun run(program, arguments);
    int exitValue = -1;
    if (!run.ended(300, exitValue)) return -1;
    m_said = run.output();
    return exitValue;
  }

  // journeyruns.js for the scenario against the start at `entry`, with extra "NAME=value" entries.
  testsupport::SScriptRun drive(const std::string& scenario, const std::string& entry,
                                const std::vector<std::string>& extra = {}) {
    std::vector<std::string> environment = {"ENTRY=" + entry,
                                            "SHOTS=" + m_shots,
                                            "SCENARIO=" + scenario,
                                            "SOURCE=" + m_source,
                                            "GEN_TREE=" + testsupport::sourcePath("bench/backup/gen-tree.py"),
                                            std::string("SCALE=") + kBulkScale,
                                            "LOGS=" + m_system.home() + "/Library/Logs/Quorvel"};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                            testsupport::sourcePath("tests/app/shell/journeyruns.js"), m_profile.path(),
                                            environment, 240);
  }

  // Ends the program as the desktop's log-out does; true when it ended within the bound with exit 0.
  static void endProgram(CProgramRun& program) {
    int exitValue = -1;
    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    ASSERT_TRUE(program.ended(60, exitValue)) << program.output();
    EXPECT_EQ(exitValue, 0) << program.output();
  }

  // The newest version restored into an empty folder as `make run` restores it, compared with the source.
  void restoreAndCompare() {
    const std::string target = m_work.sub("restored");
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(runToEnd({testsupport::tessalyProgram(), "-restore-newest", kJob, target}), 0) << m_said;
    // The restore keeps the source's path below the target.
    ASSERT_EQ(runToEnd({"python3", testsupport::sourcePath("scripts/compare-trees.py"), m_source, target + m_source}),
              0)
        << m_said;
  }

  std::string m_unavailable;
  testsupport::CRedirectedSystem m_system;
  // No desktop session: the program opens no browser of its own; the test's browser opens the address.
  testsupport::CNoDesktopSession m_noDesktop;
  testsupport::CTempFolder m_work;
  testsupport::CTempFolder m_profile;
  const std::string m_source = m_work.sub("source");
  const std::string m_sync = m_work.sub("sync");
  const std::string m_shots = testsupport::screenshotDir();
  std::string m_said;
};

class JourneyRunsServerPageTest : public JourneyRunsPageTest, public ::testing::WithParamInterface<const char*> {
 protected:
  // The job on a server of the kind, set up by `make run`'s tessaly-run-server, and a start of the
  // program (which backs up at once) that journeyruns.js drives through the scenario (SERVER_PID names
  // the server); the program ends orderly after, then `served` runs when the script succeeded, while
  // the server still serves; then the server ends. The script's run (status -1 when the server never
  // got ready).
  testsupport::SScriptRun driveOnServer(const std::string& kind, const std::string& scenario,
                                        const std::vector<std::string>& extra, const std::function<void()>& served);
};

testsupport::SScriptRun JourneyRunsServerPageTest::driveOnServer(const std::string& kind, const std::string& scenario,
                                                                 const std::vector<std::string>& extra,
                                                                 const std::function<void()>& served) {
  testsupport::SScriptRun run;
  run.m_status = -1;
  // The server stops when its standard input ends or at SIGTERM; the test holds the input open.
  const std::string input = m_work.sub("server.in");
  const int holder = mkfifo(input.c_str(), 0600) == 0 ? open(input.c_str(), O_RDWR | O_CLOEXEC) : -1;
  if (holder < 0) {
    ADD_FAILURE() << "no input for the server at " << input;
    return run;
  }
  CProgramRun server("/bin/sh",
                     {"-c", "exec 0<\"$1\"; shift; exec \"$@\"", "sh", input, testsupport::runServerProgram(), "--kind",
                      kind, "--folder", m_work.sub("servers"), "--name", kJob, "--source", m_source, "--threads", "4"});
  const bool ready = !server.lineStartingWith("ready", 180).empty();
  if (ready) {
    CProgramRun program(testsupport::tessalyProgram(), {});
    const std::string entry = program.lineStartingWith("http://127.0.0.1:", 120);
    EXPECT_FALSE(entry.empty()) << program.output();
    std::vector<std::string> environment = extra;
    environment.push_back("SERVER_PID=" + std::to_string(server.pid()));
    run = drive(scenario, entry, environment);
    endProgram(program);
    if (run.m_status == 0) served();
  }
  int exitValue = -1;
  EXPECT_EQ(kill(server.pid(), SIGTERM), 0);
  EXPECT_TRUE(server.ended(120, exitValue)) << server.output();
  EXPECT_EQ(exitValue, 0) << server.output();
  close(holder);
  EXPECT_TRUE(ready) << server.output();
  return run;
}

// The job on a server, set up by `make run`'s tessaly-run-server: the start backs up at once, the page
// starts the next backup, and the newest version restores equal to the source.
TEST_P(JourneyRunsServerPageTest, MakeRunsServerJobBacksUpAndRestores) {
  if (!m_unavailable.empty()) GTEST_SKIP() << m_unavailable;
  const testsupport::SScriptRun run = driveOnServer(GetParam(), "server", {}, [this] { restoreAndCompare(); });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
}

INSTANTIATE_TEST_SUITE_P(Kinds, JourneyRunsServerPageTest, ::testing::Values("sftp", "webdav"));

// The page reloaded in the middle of a restore through it: the restore goes on, the reloaded page
// draws it running and then its end, and the restored tree equals the source. The script holds the
// server stopped from before the restore until the reloaded page drew it, so the reload falls within it.
TEST_F(JourneyRunsServerPageTest, ThePageReloadedDuringARestore) {
  if (!m_unavailable.empty()) GTEST_SKIP() << m_unavailable;
  const std::string target = m_work.sub("page-restored");
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  const testsupport::SScriptRun run = driveOnServer("sftp", "reload", {"TARGET=" + target}, [] {});
  ASSERT_EQ(run.m_status, 0) << run.m_output;
  // The whole version came back, the source's path kept below the target.
  ASSERT_EQ(runToEnd({"python3", testsupport::sourcePath("scripts/compare-trees.py"), m_source, target + m_source}), 0)
      << m_said;
}

class JourneyRunsLocalPageTest : public JourneyRunsPageTest {
 protected:
  void SetUp() override {
    JourneyRunsPageTest::SetUp();
    if (!m_unavailable.empty() || HasFatalFailure()) return;
    ASSERT_EQ(runToEnd({testsupport::setupProgram(), "--name", kJob, "--source", m_source, "--storage",
                        m_work.sub("storage")}),
              0)
        << m_said;
  }
};

// The browser closed while a backup runs: the run ends, and the page opened again shows its result.
TEST_F(JourneyRunsLocalPageTest, TheBrowserClosedDuringABackup) {
  if (!m_unavailable.empty()) GTEST_SKIP() << m_unavailable;
  CProgramRun program(testsupport::tessalyProgram(), {});
  const std::string entry = program.lineStartingWith("http://127.0.0.1:", 120);
  ASSERT_FALSE(entry.empty()) << program.output();
  const testsupport::SScriptRun run = drive("closed", entry);
  endProgram(program);
  ASSERT_EQ(run.m_status, 0) << run.m_output;
  restoreAndCompare();
}

// Two tabs: one starts the backup, both draw it and its end, also after every connection to the
// program was cut mid-run.
TEST_F(JourneyRunsLocalPageTest, TwoTabsFollowOneRunAcrossACutStream) {
  if (!m_unavailable.empty()) GTEST_SKIP() << m_unavailable;
  CProgramRun program(testsupport::tessalyProgram(), {});
  const std::string entry = program.lineStartingWith("http://127.0.0.1:", 120);
  ASSERT_FALSE(entry.empty()) << program.output();
  const testsupport::SScriptRun run = drive("tabs", entry);
  endProgram(program);
  ASSERT_EQ(run.m_status, 0) << run.m_output;
}

// The program killed during a backup and started again: a new address the old page asks for, the old
// token refused there, and the next backup restores equal to the source.
TEST_F(JourneyRunsLocalPageTest, TheProgramKilledDuringABackupAndStartedAgain) {
  if (!m_unavailable.empty()) GTEST_SKIP() << m_unavailable;
  CProgramRun first(testsupport::tessalyProgram(), {});
  const std::string entry = first.lineStartingWith("http://127.0.0.1:", 120);
  ASSERT_FALSE(entry.empty()) << first.output();
  // The page kills the first start; the test then starts the next and hands its address over.
  std::atomic<bool> driven{false};
  testsupport::SScriptRun run;
  std::thread browser([&] {
    run = drive("killed", entry, {"APP_PID=" + std::to_string(first.pid()), "SYNC=" + m_sync});
    driven = true;
  });
  int exitValue = -1;
  testsupport::waitFor([&] { return driven.load() || first.ended(0, exitValue); }, 180);
  std::unique_ptr<CProgramRun> next;
  if (first.ended(0, exitValue)) {
    next = std::make_unique<CProgramRun>(testsupport::tessalyProgram(), std::vector<std::string>{});
    const std::string address = next->lineStartingWith("http://127.0.0.1:", 120);
    const std::string file = m_sync + "/address";
    if (!address.empty() && testsupport::writeFileBytes(file + ".new", address + "\n"))
      std::rename((file + ".new").c_str(), file.c_str());
  }
  browser.join();
  EXPECT_EQ(exitValue, 128 + SIGKILL) << first.output();
  ASSERT_TRUE(next) << run.m_output;
  endProgram(*next);
  ASSERT_EQ(run.m_status, 0) << run.m_output;
  restoreAndCompare();
}

}  // namespace

#endif
