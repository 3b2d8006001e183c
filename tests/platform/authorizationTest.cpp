/*
 * Checks how root's rights are obtained and used: create() either hands out an authorization or
 * gives a status and a reason, and execute() then runs a program in this process or through a
 * broker started by the elevation tool. The tests swap that tool for small scripts, run programs
 * that report on their own surroundings, and look at what is left behind afterwards. The last
 * tests need no rights: they encode broker requests and decode them again, for good and broken
 * frames. The tool path, main bundle and log hook are set for the whole process, so each test
 * resets what it replaced.
 */
#include "platform/authorization.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/bundle.h"
#include "platform/systemlog.h"
#include "platform/toolpaths.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTool.h"
#include "tests/support/JobRoot.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TempFolder.h"

using namespace platform;
using testsupport::CFakeTool;
using testsupport::CJobRoot;
using testsupport::CTempFolder;

namespace {

const std::string kBundle = testsupport::bundleDir();
const std::string kSupervisor = testsupport::toolPath("supervisor");
// The elevation tool of a machine where the administrator always agrees: it runs its arguments.
const char* const kAgreeingElevation = "exec \"$@\"\n";

// The main bundle is the built one while the object lives.
struct SBuiltBundle {
  SBuiltBundle() { setMainBundlePath(kBundle); }
  ~SBuiltBundle() { setMainBundlePath(""); }
};

// A program in a fresh folder of root's.
struct SProgram {
  explicit SProgram(const std::string& body) {
    path = folder.sub("program");
    // Written with mode 0755 in a folder of its own, the program can be changed by its owner
    // alone, which execute() demands before it runs anything.
    testsupport::writeFileBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  CTempFolder folder;
  std::string path;
};

// Prints the ids, the signal mask, its pid and what the environment gives it.
const char* const kIdsAndMask =
    "echo \"uid $(id -ru) euid $(id -u)\"\n"
    "grep '^SigBlk' /proc/self/status\n"
    "echo \"pid $$\"\n"
    "echo \"root ${TESSALY_ROOT:-none} other ${OTHER_SETTING:-none} path $PATH\"\n"
    "echo \"args $*\"\n";

}  // namespace

// Runs the same program twice in each mode and compares its whole output, so a leaked variable, a
// split argument or a blocked signal shows up as a difference.
TEST(Authorization, PrivilegedRunsGetRootAFreshMaskAndAreReapedInProcessAndThroughTheBroker) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the runs are root's";
  CJobRoot root(kSupervisor);
  SBuiltBundle bundle;
  CFakeTool elevation(ESystemTool::elevation, kAgreeingElevation);
  SProgram program(kIdsAndMask);
  // A variable of the caller that must not reach the privileged run: the program is expected to
  // print "other none", while TESSALY_ROOT does get through.
  setenv("OTHER_SETTING", "secret", 1);
  // The programs block SIGPIPE for the whole process; a privileged run must not inherit that.
  sigset_t pipe, previous;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // A forked child inherits the mask of the thread that starts it, so without a reset the run
  // would show SIGPIPE in its SigBlk line. The old mask is kept for the end of the test.
  pthread_sigmask(SIG_BLOCK, &pipe, &previous);
  for (bool throughBroker : {false, true}) {
    SCOPED_TRACE(throughBroker ? "broker program" : "in process");
    std::unique_ptr<CAuthorization> authorization;
    std::string reason;
    ASSERT_EQ(CAuthorization::create(authorization, reason, throughBroker), kAuthorizationSuccess) << reason;
    EXPECT_EQ(authorization->inProcess(), !throughBroker);
    for (int run = 0; run < 2; ++run) {  // one broker serves one operation after another
      SPrivilegedRun result;
      SJobError error;
      ASSERT_TRUE(authorization->execute(program.path, {"-uninstall-helper", "a b"}, 10, result, error))
          << error.description;
      EXPECT_TRUE(WIFEXITED(result.waitStatus));
      EXPECT_FALSE(result.killed);
      const size_t pidAt = result.output.find("pid ");
      ASSERT_NE(pidAt, std::string::npos) << result.output;
      // The pid is the one part of the output that can't be known beforehand. It is cut out
      // between "pid " (four characters) and the line's end, then put into the expected text.
      const std::string pid = result.output.substr(pidAt + 4, result.output.find('\n', pidAt) - pidAt - 4);
      EXPECT_EQ(result.output, "uid 0 euid 0\nSigBlk:\t0000000000000000\npid " + pid + "\nroot " + root.root() +
                                   " other none path /usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"
                                   "args -uninstall-helper a b\n");
      EXPECT_TRUE(testsupport::processGone(std::stoi(pid)));
      EXPECT_NE(access(("/proc/" + pid).c_str(), F_OK), 0);  // reaped, no zombie left
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  unsetenv("OTHER_SETTING");
}

TEST(Authorization, APrivilegedRunThatNeverEndsIsKilledAndWhatItPrintedIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the runs are root's";
  // With exec the shell becomes the sleep, so the kill hits the sleeping process itself and no
  // child is left holding the output open.
  SProgram program("echo started\nexec sleep 100\n");
  std::unique_ptr<CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(CAuthorization::create(authorization, reason), kAuthorizationSuccess) << reason;
  SPrivilegedRun result;
  SJobError error;
  // Running out of time is not a failure of execute(): it returns true, and the caller has to look
  // at `killed` and the wait status to learn how the run ended.
  ASSERT_TRUE(authorization->execute(program.path, {}, 2, result, error)) << error.description;
  EXPECT_TRUE(result.killed);
  EXPECT_TRUE(WIFSIGNALED(result.waitStatus) && WTERMSIG(result.waitStatus) == SIGKILL);
  EXPECT_EQ(result.output, "started\n");
}

TEST(Authorization, ProgramsOthersCanChangeAreNeverRun) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the program is given another owner";
  SProgram program("touch \"$(dirname \"$0\")/ran\"\n");
  // The program file itself stays 0755, but in a folder open to everybody another account could
  // replace it, so the folder's mode alone is enough for a refusal.
  ASSERT_EQ(chmod(program.folder.path().c_str(), 0777), 0);
  std::unique_ptr<CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(CAuthorization::create(authorization, reason), kAuthorizationSuccess) << reason;
  SPrivilegedRun result;
  SJobError error;
  EXPECT_FALSE(authorization->execute(program.path, {}, 10, result, error));
  EXPECT_EQ(error.code, kJobErrorInvalidHelper);
  EXPECT_NE(error.description.find("the program is refused: "), std::string::npos) << error.description;
  // The program would create "ran" beside itself, so its absence shows that the refusal came
  // before the start and not after.
  EXPECT_NE(access(program.folder.sub("ran").c_str(), F_OK), 0);
}

// Every way of not getting consent must give its own status and reason, no authorization object,
// exactly one log line and an untouched job root.
TEST(Authorization, WithoutConsentThereAreNoRightsAndNothingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: one case runs as another account";
  CJobRoot root(kSupervisor);
  SBuiltBundle bundle;
  std::vector<std::string> logged;
  // The hook's lambda captures nothing, so it finds the local list through this static pointer.
  // The hook must be taken out before `logged` goes out of scope.
  static std::vector<std::string>* s_logged = nullptr;
  s_logged = &logged;
  setSystemLogHook([](const char* text) { s_logged->push_back(text); });
  struct SCase {
    const char* name;
    const char* elevation;  // the tool's body; "": /bin/false; null: no tool at all
    int status;
    const char* reason;
    // Only the unanswered prompt shortens this to one second; the other cases end by themselves
    // well before any limit matters.
    int consentSeconds = kConsentSeconds;
  };
  // A tool whose prompt nobody answers: it notes its pid and waits for a line on its input (the
  // broker's socket, where none comes).
  CTempFolder noted;
  const std::string pidFile = noted.sub("tool.pid");
  // `read` is built into the shell, so the pid noted with $$ is the only process the tool consists
  // of, and killing it leaves nothing behind.
  const std::string unanswered = "echo $$ > '" + pidFile + "'\nread -r answer\n";
  const SCase cases[] = {
      {"no tool", nullptr, kAuthorizationToolMissing, "no elevation tool at "},
      {"refused", "", kAuthorizationDenied, "the elevation tool /bin/false ended without starting the broker"},
      {"not root", "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\"\n", kAuthorizationDenied,
       "the broker does not run as root"},
      {"no answer", unanswered.c_str(), kAuthorizationDenied, "no answer to the consent prompt within 1 s", 1},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<CFakeTool> tool;
    // A fresh, empty folder, so the "pkexec" path inside it is sure to name no file.
    CTempFolder nowhere;
    if (c.elevation && *c.elevation)
      tool = std::make_unique<CFakeTool>(ESystemTool::elevation, c.elevation);
    else if (c.elevation)
      setToolPath(ESystemTool::elevation, "/bin/false");  // an administrator who says no
    else
      setToolPath(ESystemTool::elevation, nowhere.sub("pkexec"));
    logged.clear();
    std::unique_ptr<CAuthorization> authorization;
    std::string reason;
    EXPECT_EQ(CAuthorization::create(authorization, reason, true, c.consentSeconds), c.status);
    EXPECT_EQ(authorization, nullptr);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "cannot get authorization rights: " + reason);
    std::string toolPid;
    // The pid file appears only once the unanswered tool has run, which is the last case; the
    // earlier ones skip this block.
    if (testsupport::readFileBytes(pidFile, toolPid)) {  // the unanswered tool was killed and reaped
      // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still be
      // found, so ESRCH shows that the tool was reaped as well as killed.
      EXPECT_NE(kill(std::stoi(toolPid), 0), 0) << "the tool " << toolPid << " is still there";
      EXPECT_EQ(errno, ESRCH);
    }
    setToolPath(ESystemTool::elevation, "");
  }
  setSystemLogHook(nullptr);
  std::string listing;
  // `ls -A` also lists names starting with a dot, so an empty listing means that no refused
  // attempt wrote anything into the root.
  ASSERT_TRUE(testsupport::runToolOutput({"ls", "-A", root.root()}, listing));
  EXPECT_EQ(listing, "");

  // An account other than root without an elevation tool: the same refusal.
  CTempFolder nowhere;
  setToolPath(ESystemTool::elevation, nowhere.sub("pkexec"));
  // The account is changed in a child, because a process that gives up root in all three ids can't
  // take it back for the tests that follow.
  const pid_t child = fork();
  if (child == 0) {
    // The group goes first: once the user id is no longer root's, the group could not be changed
    // any more. Exit status 2 tells this failure apart from a wrong answer of create(), which
    // gives 1.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    std::unique_ptr<CAuthorization> authorization;
    std::string reason;
    // _exit leaves without running the test program's exit handlers or flushing its buffered
    // output a second time.
    _exit(CAuthorization::create(authorization, reason) == kAuthorizationToolMissing && !authorization ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  setToolPath(ESystemTool::elevation, "");
}

TEST(Authorization, ABrokerKilledDuringAnOperationFailsItClearly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the broker runs as root";
  SBuiltBundle bundle;
  CFakeTool elevation(ESystemTool::elevation, kAgreeingElevation);
  SProgram program("sleep 5\n");
  std::unique_ptr<CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(CAuthorization::create(authorization, reason, true), kAuthorizationSuccess) << reason;
  const pid_t broker = authorization->brokerPid();
  // The program sleeps five seconds and the broker is killed after 0.3, so the operation is
  // normally under way by then. The pid is captured by value, so the thread never touches the
  // authorization object.
  std::thread killer([broker] {
    usleep(300000);
    kill(broker, SIGKILL);
  });
  SPrivilegedRun result;
  SJobError error;
  EXPECT_FALSE(authorization->execute(program.path, {}, 10, result, error));
  // A std::thread that is destroyed while still joinable ends the whole program, so it is joined
  // before anything else can leave the test.
  killer.join();
  EXPECT_EQ(error.code, kJobErrorAuthorization);
  EXPECT_EQ(error.description, "the authorization broker ended during the operation");
  // Once the broker is gone the object stays unusable: a later operation fails too, with a text
  // that no longer says "during the operation".
  EXPECT_FALSE(authorization->remove("com.tessaly.wardend", true, error));
  EXPECT_EQ(error.description, "the authorization broker ended");
}

// Decodes one good frame, then changes a single thing per case and expects the decoder to refuse
// the body. The bounds matter because the broker acts on these requests as root.
TEST(Authorization, RequestFramesAreBounded) {
  SBrokerRequest request;
  request.operation = SBrokerRequest::execute;
  request.path = "/bin/true";
  request.timeoutSeconds = 5;
  request.arguments = {"-uninstall-helper", ""};
  const std::string frame = encodeBrokerRequest(request);
  SBrokerRequest decoded;
  // An encoded frame carries four bytes ahead of its body, and the decoder takes the body alone,
  // hence substr(4) here and below.
  ASSERT_TRUE(decodeBrokerRequest(frame.substr(4), decoded));
  EXPECT_EQ(decoded.path, "/bin/true");
  EXPECT_EQ(decoded.arguments, request.arguments);
  EXPECT_EQ(decoded.timeoutSeconds, 5);

  // Starts from an execute request for /bin/true, applies one change and returns the encoded body,
  // so a case needs to state only what is wrong with it.
  auto with = [](auto change) {
    SBrokerRequest r;
    r.operation = SBrokerRequest::execute;
    r.path = "/bin/true";
    change(r);
    return encodeBrokerRequest(r).substr(4);
  };
  const std::string body = frame.substr(4);
  struct SCase {
    const char* name;
    std::string body;
  };
  // The sizes tried are 65 arguments, 4097 bytes in one argument and 61 seconds. Strings with a
  // zero inside are built with an explicit length (11 for the path), since otherwise they would
  // stop at the zero.
  const SCase cases[] = {
      {"empty", ""},
      {"unknown operation", std::string(1, '\x09') + body.substr(1)},
      {"cut", body.substr(0, body.size() - 1)},
      {"trailing byte", body + "x"},
      {"too many arguments", with([](SBrokerRequest& r) { r.arguments.assign(65, "a"); })},
      {"long argument", with([](SBrokerRequest& r) { r.arguments = {std::string(4097, 'a')}; })},
      {"zero in the path", with([](SBrokerRequest& r) { r.path = std::string("/bin/true\0x", 11); })},
      {"long time", with([](SBrokerRequest& r) { r.timeoutSeconds = 61; })},
      {"length past the end", std::string(1, '\x03') + std::string("\xff\xff\xff\x7f", 4) + "/bin"},
      {"short digest", with([](SBrokerRequest& r) {
         r.operation = SBrokerRequest::addUser;
         r.user = "u";
         // One byte short: the test below has a digest of 32 bytes accepted.
         r.digest = std::string(31, 'd');
       })},
      {"zero in the user", with([](SBrokerRequest& r) {
         r.operation = SBrokerRequest::addUser;
         r.user = std::string("u\0v", 3);
         r.digest = std::string(32, 'd');
       })},
      {"no settings", with([](SBrokerRequest& r) { r.operation = SBrokerRequest::restoreSettings; })},
      {"settings over the bound", with([](SBrokerRequest& r) {
         r.operation = SBrokerRequest::restoreSettings;
         // A single byte over the limit; the next test sends exactly the limit and must get it
         // back.
         r.settings.assign(platform::kMaxJobSettingsSize + 1, 's');
       })},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decodeBrokerRequest(c.body, decoded));
  }
}

// Settings and digests are raw bytes, so zeros, newlines and bytes above 127 must come back
// unchanged instead of ending or altering a field.
TEST(Authorization, AnAddedUserOrRestoredSettingsFrameKeepsItsBytesWhole) {
  SBrokerRequest settings;
  settings.operation = SBrokerRequest::restoreSettings;
  settings.label = "com.tessaly.wardend";
  settings.path = "/Applications/Tessaly.app";
  // The literal is 10 bytes long (a zero, eight letters and a newline) and the filler adds the
  // limit minus 10, so the settings have exactly the largest accepted size.
  settings.settings = std::string("\0settings\n", 10) + std::string(platform::kMaxJobSettingsSize - 10, 's');
  SBrokerRequest back;
  ASSERT_TRUE(decodeBrokerRequest(encodeBrokerRequest(settings).substr(4), back));
  EXPECT_EQ(back.operation, SBrokerRequest::restoreSettings);
  EXPECT_EQ(back.settings, settings.settings);
  EXPECT_EQ(back.path, settings.path);

  SBrokerRequest request;
  request.operation = SBrokerRequest::addUser;
  request.label = "com.tessaly.wardend";
  request.path = "/Applications/Tessaly.app";
  request.user = "name";
  // Three special bytes and 29 filler bytes make up the 32 of a digest.
  request.digest = std::string("\0\xaa\n", 3) + std::string(29, 'd');
  // The same object is decoded into again while it still holds the settings request, so the second
  // decode has to replace the old operation.
  SBrokerRequest& decoded = back;
  ASSERT_TRUE(decodeBrokerRequest(encodeBrokerRequest(request).substr(4), decoded));
  EXPECT_EQ(decoded.operation, SBrokerRequest::addUser);
  EXPECT_EQ(decoded.user, "name");
  EXPECT_EQ(decoded.digest, request.digest);
  EXPECT_EQ(decoded.path, request.path);
}
