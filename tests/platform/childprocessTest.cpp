/*
 * Starts small shell scripts as child tools and checks how they are waited for. The order is
 * always the same: startTool() gives a pid and the reading end of the output, waitForTool() polls
 * for the end while it collects the output, then the output is closed and the process reaped. The
 * cases cover arguments, inherited descriptors, kinds of ending, large output, a pipe held open by
 * another process and a wait that answers for a foreign process.
 */
#include "platform/childprocess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/TimeLimits.h"
#include "tests/support/FakeClock.h"
#include "tests/support/TempFolder.h"

using namespace platform;

namespace {

// A script in its own temporary folder.
struct SScript {
  explicit SScript(const std::string& body) {
    path = folder.sub("tool");
    testsupport::writeFileBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  testsupport::CTempFolder folder;
  std::string path;
};

double secondsSince(const timespec& start) {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The nanosecond part may be negative and the sum still comes out right: from 1.9 s to 3.1 s it
  // is 2 - 0.8 = 1.2.
  return (now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9;
}

// Runs argv to its end with the usual five polls.
SToolWait run(const std::vector<std::string>& argv, const SToolWaitRules& rules = SToolWaitRules()) {
  SChildTool tool;
  EToolStartStep step;
  SToolWait wait;
  EXPECT_EQ(startTool(argv, tool, step), 0);
  EXPECT_EQ(step, EToolStartStep::none);
  // Without a child there is nothing to wait for or reap, so the untouched result goes back.
  if (tool.pid <= 0) return wait;
  waitForTool(tool, rules, wait);
  EXPECT_EQ(closeToolOutput(tool), 0);
  reapTool(tool);
  EXPECT_EQ(tool.pid, -1);
  EXPECT_EQ(tool.endFd, -1);
  return wait;
}

}  // namespace

TEST(ChildProcess, ArgumentsReachTheToolUnchangedAndBothOutputsAreRead) {
  SScript script("for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done\necho ' to error' >&2\nexit 3\n");
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // No shell sits between caller and tool, so "$HOME", ";" and "*" arrive literally and the empty
  // argument is not lost.
  SToolWait wait = run({script.path, "a b", "$HOME", ";", "*", ""});
  EXPECT_LT(secondsSince(start), testsupport::realTimeLimit(1.0));  // a quick tool is not waited for its polls
  EXPECT_EQ(wait.end, EToolEnd::exited);
  EXPECT_EQ(WEXITSTATUS(wait.waitStatus), 3);
  EXPECT_EQ(wait.output, "[" + script.path + "][a b][$HOME][;][*][] to error\n");
}

TEST(ChildProcess, TheToolInheritsNoDescriptorButItsOutput) {
  // A descriptor opened without close-on-exec, as a library might.
  int stray = open("/dev/null", O_RDONLY);
  // 0 to 2 are the standard descriptors; a lower number here would make the script probe one of
  // those instead.
  ASSERT_GE(stray, 3);
  SScript script("[ -e /proc/$$/fd/" + std::to_string(stray) + " ] && echo inherited\n[ -e /proc/$$/fd/1 ] && echo out\n");
  SToolWait wait = run({script.path});
  close(stray);
  EXPECT_EQ(wait.end, EToolEnd::exited);
  EXPECT_EQ(wait.output, "out\n");
}

TEST(ChildProcess, EndingsOfTheTool) {
  struct SCase {
    const char* body;
    EToolEnd end;
    const char* output;
  } cases[] = {
      {"printf 'quiet'\n", EToolEnd::exited, "quiet"},
      {"printf 'dying\\n'\nkill -KILL $$\n", EToolEnd::signalled, "dying\n"},
  };
  for (const SCase& c : cases) {
    SScript script(c.body);
    SToolWait wait = run({script.path});
    EXPECT_EQ(wait.end, c.end) << c.body;
    EXPECT_EQ(wait.output, c.output) << c.body;
  }
  // A tool that cannot be run says why on its own output.
  testsupport::CTempFolder folder;
  // Starting still counts as successful here, since run() expects 0 from startTool(). The child
  // writes the message itself and exits with 1; error 2 is ENOENT.
  SToolWait wait = run({folder.sub("missing")});
  EXPECT_EQ(wait.end, EToolEnd::exited);
  EXPECT_EQ(WEXITSTATUS(wait.waitStatus), 1);
  EXPECT_EQ(wait.output, "can not send run bless, error 2\r\n");
}

TEST(ChildProcess, LargeOutputNeverBlocksAndIsKeptUpToTheLimit) {
  // One MiB is far more than a Linux pipe holds by default, so the tool would block in its write
  // if nobody read while waiting. The first 100,000 bytes are kept, and the later ones, with "end"
  // among them, are left out.
  SScript script("head -c 1048576 /dev/zero | tr '\\0' x\necho end >&2\n");
  SToolWaitRules rules;
  rules.outputLimit = 100000;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  SToolWait wait = run({script.path}, rules);
  EXPECT_LT(secondsSince(start), testsupport::realTimeLimit(2.0));
  EXPECT_EQ(wait.end, EToolEnd::exited);
  EXPECT_EQ(wait.output, std::string(100000, 'x'));
}

TEST(ChildProcess, AnotherProcessHoldingThePipeDoesNotHoldTheWait) {
  // The tool ends at once, but a process it started keeps the pipe open: reading stops when the
  // polls' time is up.
  SScript script("sleep 30 &\necho $! > \"$(dirname \"$0\")/held\"\necho started\n");
  SToolWaitRules rules;
  rules.polls = 2;
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  SToolWait wait = run({script.path}, rules);
  EXPECT_LT(secondsSince(start), testsupport::realTimeLimit(2.0));
  EXPECT_EQ(wait.end, EToolEnd::exited);
  EXPECT_EQ(wait.output, "started\n");
  std::string held;
  ASSERT_TRUE(testsupport::readFileBytes(script.folder.sub("held"), held));
  // The background sleep would otherwise outlive the test by up to 30 seconds.
  kill(std::stoi(held), SIGKILL);
}

namespace {
int g_polls = 0;
pid_t answerOtherProcess(pid_t, int* status, int) {
  ++g_polls;
  *status = 0;
  // Pid 1 is never the started tool, so the wait learns about a process it did not ask for.
  return 1;
}
}  // namespace

TEST(ChildProcess, AnswersForOtherProcessesArePolledAgainOnlyWhenTheRulesSaySo) {
  SScript script("exit 0\n");
  WaitFunction oldWait = setToolWaitFunction(answerOtherProcess);
  for (bool again : {false, true}) {
    g_polls = 0;
    testsupport::CFakeClock clock;
    SToolWaitRules rules;
    rules.time = &clock;
    rules.pollAgainOnOtherProcess = again;
    SChildTool tool;
    EToolStartStep step;
    ASSERT_EQ(startTool({script.path}, tool, step), 0);
    SToolWait wait;
    waitForTool(tool, rules, wait);
    EXPECT_EQ(wait.end, again ? EToolEnd::running : EToolEnd::otherProcess);
    // Each poll costs one second of the fake clock: asking again uses up all five polls and leaves
    // the tool "running", while otherwise the first foreign answer ends the wait.
    EXPECT_EQ(g_polls, again ? 5 : 1);
    EXPECT_EQ(clock.totalSeconds(), again ? 5 : 1);
    closeToolOutput(tool);
    reapTool(tool);  // the real tool is reaped with the system's own wait
  }
  // The wait function is shared by the whole process, so the former one is put back for later
  // tests.
  setToolWaitFunction(oldWait);
}
