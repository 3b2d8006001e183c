// The helper's installation and removal as root: the privileged run's judgement over scripts standing
// in for the program, the "-uninstall-helper" run of the built program, removeHelperJob, and the
// installation of the built bundle's daemon by the real job manager in a temporary root, with accounts
// of their own where it matters whose user the daemon takes.
#include "app/services/helperinstall.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/CAppSettings.h"
#include "filesystem/CLocalServerSettings.h"
#include "foundation/crypto.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "platform/jobmanager.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/DaemonFakeWardend.h"
#include "tests/support/FakeTool.h"
#include "protocol/CZvfFileSystem.h"
#include "tests/support/JobRoot.h"
#include "tests/support/NobodyThread.h"
#include "tests/support/RecordedSleeps.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/SystemTools.h"
#include "tests/support/TStringText.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WardendProcess.h"
#include "tests/app/services/helperfixture.h"

using testsupport::CTempFolder;
using testsupport::text;
using namespace helperfixture;

namespace {

const std::string kBundle = testsupport::bundleDir();
// Handed to CJobRoot for the jobs of a temporary root, and to installForAccount, which puts it in
// the environment while the broker is being created.
const std::string kSupervisor = testsupport::toolPath("supervisor");

// A bundle whose program is a shell script with `body`, in a folder only root can change.
class CScriptBundle {
 public:
  // The script takes the place of Contents/MacOS/Tessaly, the program a privileged run starts from
  // the main bundle. The main bundle path is one setting for the whole process, so two of these
  // must not be alive at once: the later one would win and the first destructor would clear it.
  explicit CScriptBundle(const std::string& body) {
    std::filesystem::create_directories(m_folder.sub("S.app/Contents/MacOS"));
    const std::string program = m_folder.sub("S.app/Contents/MacOS/Tessaly");
    // EXPECT and not ASSERT: a failing ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(testsupport::writeFileBytes(program, "#!/bin/sh\n" + body));
    EXPECT_EQ(0, chmod(program.c_str(), 0755));
    // The broker beside it, for authorizations that go through the broker program.
    EXPECT_TRUE(testsupport::runTool({"cp", kBundle + "/Contents/MacOS/tessaly-broker", m_folder.sub("S.app/Contents/MacOS/")}));
    platform::setMainBundlePath(m_folder.sub("S.app"));
  }
  // The path goes back to empty, not to what it was before, so a test that needs kBundle has to
  // set it after this object is gone. The folder member is destroyed after this body, so the path
  // stops naming it first.
  ~CScriptBundle() { platform::setMainBundlePath(""); }
  std::string path() const { return m_folder.sub("S.app"); }

 private:
  CTempFolder m_folder;
};

// Counts the requests and goes through the broker program, whose process shows whether the
// authorization was freed (freeing ends it).
int g_asked = 0;
// Written by countingCreator alone, and not reset by SCreator, so it is meaningful only after a
// request that creator has answered. It is -1 when the request gave no authorization.
pid_t g_lastBroker = -1;
// The third argument, true, asks for the broker program even though the tests run as root; the
// tests that call create with two arguments leave that choice at its default. The pid is read only
// from an authorization that exists, because a failed create may leave the pointer empty.
int countingCreator(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason) {
  ++g_asked;
  const int result = platform::CAuthorization::create(authorization, reason, true);
  g_lastBroker = authorization ? authorization->brokerPid() : -1;
  return result;
}
// Answers like an administrator who says no. The place is emptied, so the caller can't go on with
// an older authorization, and "refused" is a text the tests can tell from the message the
// operation reports.
int refusingCreator(std::unique_ptr<platform::CAuthorization>& authorization, std::string& reason) {
  ++g_asked;
  authorization.reset();
  reason = "refused";
  return platform::kAuthorizationDenied;
}

// Puts a creator in place for one scope and starts the count at zero, so g_asked holds the
// requests of that scope alone. Passing null at the end keeps the function from answering requests
// of later tests.
struct SCreator {
  explicit SCreator(TAuthorizationCreator creator) {
    g_asked = 0;
    setAuthorizationCreator(creator);
  }
  ~SCreator() { setAuthorizationCreator(nullptr); }
};

bool isRoot() { return geteuid() == 0; }

}  // namespace

// One authorization serves the whole table, while the bundle is made anew for each case. The
// marker in the output decides: the ok marker clears the status, the error marker hands over its
// text, and output with neither counts as a crash, whether the script ended normally, by a signal
// or by the time limit.
TEST(PrivilegedRun, TheOutputIsJudgedByItsMarkers) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the run is a privileged one";
  std::unique_ptr<platform::CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(platform::CAuthorization::create(authorization, reason), platform::kAuthorizationSuccess) << reason;
  struct Case {
    const char* script;
    const char* message;  // "" for success
  };
  // The expected texts are exact, blanks included. For the error marker, what follows its colon is
  // " cannot remove helper tool, X\n"; put after "wardend: " it gives two blanks and keeps the
  // line end. Empty output gives two blanks as well: one from the prefix, one from " (crash)".
  const Case cases[] = {
      {"printf 'uninstall-helper-ok'", ""},
      {"printf 'uninstall-helper-error: cannot remove helper tool, X\\n'",
       "cannot remove previous version wardend:  cannot remove helper tool, X\n"},
      {"", "cannot remove previous version wardend:  (crash)"},
      {"printf abc", "cannot remove previous version wardend: abc (crash)"},
      {"printf abc; kill -SEGV $$", "cannot remove previous version wardend: abc (crash)"},
      // A run that hangs is killed after its time and judged by what it printed.
      {"printf partial; exec sleep 100", "cannot remove previous version wardend: partial (crash)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    CScriptBundle bundle(std::string(c.script) + "\n");
    EErrorCode status;
    // An old failure is planted so that the ok case proves the run clears the status, and the
    // other cases prove the old text is replaced.
    status.setFailure("old");
    // The limit of 2 seconds is what ends the "sleep 100" case. That script uses exec, so the
    // sleep takes over the shell's own process and no separate child is left holding the output
    // open.
    runPrivilegedTool(*authorization, status, 2);
    EXPECT_EQ(text(status.m_message), c.message);
    EXPECT_EQ(status.isSuccess(), std::string(c.message).empty());
  }
}

TEST(PrivilegedRun, AFloodIsCutAndABundleOthersMayChangeIsRefused) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the run is a privileged one";
  std::unique_ptr<platform::CAuthorization> authorization;
  std::string reason;
  ASSERT_EQ(platform::CAuthorization::create(authorization, reason), platform::kAuthorizationSuccess) << reason;
  {
    // The marker after 200 KiB is never read: the output is cut at 64 KiB.
    CScriptBundle bundle("head -c 204800 /dev/zero | tr '\\0' a; printf uninstall-helper-ok\n");
    EErrorCode status;
    runPrivilegedTool(*authorization, status, 10);
    const std::string message = text(status.m_message);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(message.rfind("cannot remove previous version wardend: aaa", 0), 0u);
    EXPECT_EQ(message.substr(message.size() - 8), " (crash)");
    // 64 KiB of output plus the fixed text around it: the prefix has 40 characters and " (crash)"
    // has 8, so 100 leaves some room. Without the cut the message would hold more than 204800
    // characters.
    EXPECT_LE(message.size(), 64u * 1024 + 100);
  }
  {
    CScriptBundle bundle("printf uninstall-helper-ok\n");
    // With mode 0777 any account could replace the program that is about to run as root. The
    // script itself would print the ok marker, so if it ran after all, the status would be a
    // success and the checks below would fail.
    ASSERT_EQ(0, chmod((bundle.path() + "/Contents/MacOS").c_str(), 0777));
    EErrorCode status;
    runPrivilegedTool(*authorization, status, 10);
    EXPECT_EQ(text(status.m_message).rfind("cannot remove previous version wardend: ", 0), 0u) << text(status.m_message);
    // The prefix alone is 40 characters long, so a longer message means that a reason for the
    // refusal follows it.
    EXPECT_GT(text(status.m_message).size(), 40u) << text(status.m_message);
    EXPECT_EQ(text(status.m_message).find("(crash)"), std::string::npos) << "never run: " << text(status.m_message);
  }
}

TEST(UninstallHelperSwitch, TheBuiltProgramDeletesBothFilesAndSaysSo) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the helper's files are root's";
  testsupport::CRedirectedSystem system;
  const std::string program = kBundle + "/Contents/MacOS/Tessaly";
  // Absent files: nothing to delete, still a success, with no line end.
  std::string output;
  ASSERT_TRUE(testsupport::runToolOutput({program, "-uninstall-helper"}, output));
  EXPECT_EQ(output, "uninstall-helper-ok");

  // The program is given no paths: it works on the fixed ones, which the redirected system places
  // below its root. The test therefore creates and checks the files there, and the machine's own
  // helper is left alone.
  const std::string job = system.root() + kHelperJobFile, helper = system.root() + kHelperExecutable;
  std::filesystem::create_directories(std::filesystem::path(job).parent_path());
  std::filesystem::create_directories(std::filesystem::path(helper).parent_path());
  ASSERT_TRUE(testsupport::writeFileBytes(job, "<plist/>"));
  ASSERT_TRUE(testsupport::writeFileBytes(helper, "x"));
  ASSERT_TRUE(testsupport::runToolOutput({program, "-uninstall-helper"}, output));
  EXPECT_EQ(output, "uninstall-helper-ok");
  EXPECT_FALSE(std::filesystem::exists(job));
  EXPECT_FALSE(std::filesystem::exists(helper));

  // A helper that cannot be deleted, even by root: something is mounted on it.
  ASSERT_TRUE(testsupport::writeFileBytes(helper, "x"));
  ASSERT_TRUE(testsupport::writeFileBytes(system.root() + "/other", "y"));
  // A file that serves as a mount point can't be unlinked while the mount is there, which gives a
  // failure that root's rights don't get round. Where mounting isn't permitted, as in some
  // containers, the rest is skipped.
  if (!testsupport::runTool({"mount", "--bind", system.root() + "/other", helper}))
    GTEST_SKIP() << "cannot bind-mount here";
  const bool ran = testsupport::runToolOutput({program, "-uninstall-helper"}, output);
  // Unmounted before the assertion, since a failing ASSERT leaves the test at once and the mount
  // would stay on a file of the temporary root.
  testsupport::runTool({"umount", helper});
  ASSERT_TRUE(ran);
  EXPECT_EQ(output.rfind("uninstall-helper-error: cannot remove helper tool, ", 0), 0u) << output;
  // The error form ends its line, unlike the ok form, which is compared as a whole above.
  EXPECT_EQ(output.back(), '\n');
}

TEST(RemoveHelperJob, StopsTheJobAndTheBuiltProgramDeletesItsFiles) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the helper is installed as root's";
  testsupport::CJobRoot root(kSupervisor);
  {
    // The inner scope frees this authorization once the job is installed, so the removal further
    // down has to get one of its own.
    std::unique_ptr<platform::CAuthorization> authorization;
    std::string reason;
    ASSERT_EQ(platform::CAuthorization::create(authorization, reason), platform::kAuthorizationSuccess) << reason;
    platform::SJobError error;
    // Installs the job directly, without blessHelperTool, so this test involves no "local.server"
    // and no user handed to the daemon.
    ASSERT_TRUE(authorization->bless(kHelperLabel, kBundle, error)) << error.description;
  }
  // Waiting for the port makes sure the daemon is really up before its pids are read; otherwise
  // the later checks that both processes are gone could pass for a daemon that never started.
  ASSERT_TRUE(testsupport::waitUntilListening(root.commandPort(), 30));
  pid_t supervisor = 0, daemon = 0;
  ASSERT_TRUE(root.readState(supervisor, daemon));
  platform::setMainBundlePath(kBundle);
  EErrorCode status;
  removeHelperJob(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(testsupport::processGone(supervisor));
  EXPECT_TRUE(testsupport::processGone(daemon));
  EXPECT_FALSE(std::filesystem::exists(root.fixedPath(kHelperJobFile)));
  EXPECT_FALSE(std::filesystem::exists(root.fixedPath(kHelperExecutable)));
  // No job loaded any more, no files: still a success.
  removeHelperJob(status);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  platform::setMainBundlePath("");
}

TEST(RemoveHelperJob, TheAuthorizationPlaceRule) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the run is a privileged one";
  testsupport::CJobRoot root(kSupervisor);
  CScriptBundle bundle("printf uninstall-helper-ok\n");
  testsupport::CFakeTool elevation(platform::ESystemTool::elevation, "exec \"$@\"\n");
  {
    SCreator creator(&countingCreator);
    std::unique_ptr<platform::CAuthorization> place;
    EErrorCode status;
    removeHelperJob(status, &place);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    ASSERT_NE(place, nullptr);
    platform::CAuthorization* first = place.get();
    // The place is filled by now, so this call must use the authorization in it: the count stays
    // at 1 and the pointer is the same.
    removeHelperJob(status, &place);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(g_asked, 1) << "the second call asks nothing";
    EXPECT_EQ(place.get(), first) << "neither call frees the caller's authorization";
    // Kept aside because the third call below makes a new broker and overwrites g_lastBroker; both
    // pids are needed to show that one process ended while the other lived on.
    const pid_t placed = g_lastBroker;
    ASSERT_GT(placed, 0);
    EXPECT_FALSE(testsupport::processGone(placed));
    removeHelperJob(status);
    EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
    EXPECT_EQ(g_asked, 2) << "without a place the operation gets its own";
    EXPECT_NE(g_lastBroker, placed);
    EXPECT_TRUE(testsupport::processGone(g_lastBroker)) << "and frees it";
    place.reset();
    EXPECT_TRUE(testsupport::processGone(placed));
  }
  {
    SCreator creator(&refusingCreator);
    std::unique_ptr<platform::CAuthorization> place;
    EErrorCode status;
    removeHelperJob(status, &place);
    // The creator's own reason, "refused", doesn't appear: a denied request is reported with this
    // fixed text, without any prefix.
    EXPECT_EQ(text(status.m_message), "cannot get authorization rights");
    EXPECT_EQ(place, nullptr);
  }
}


TEST(InstallHelperTool, InstallsTheDaemonWhichThenServesThisAccountAsRoot) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the helper is installed as root's";
  testsupport::CJobRoot root(kSupervisor);
  platform::setMainBundlePath(kBundle);
  const std::string home = getenv("HOME");
  // The daemon is asked about a file in a folder that only root may enter, so an answer that it
  // exists shows that the daemon works with root's rights.
  const std::string secret = rootOnlyFile(root);
  CAppSettings settings;
  testsupport::CRecordingUiPort port;
  ASSERT_TRUE(installHelperTool(settings, &port)) << (port.calls().empty() ? "" : port.calls()[0].message);
  EXPECT_TRUE(port.calls().empty());
  struct stat st {};
  ASSERT_EQ(0, stat(localServerPath(home).c_str(), &st));
  EXPECT_EQ(st.st_size, 120);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(settings.m_localServerInstalled);
  // A second settings object read from disk shows that the flag was saved and not just set in the
  // object passed to the install.
  CAppSettings saved;
  EErrorCode status;
  saved.load(status);
  EXPECT_TRUE(saved.m_localServerInstalled) << status.m_message.c_str();
  bool exists = false;
  status = statThroughDaemon(secret, exists);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  EXPECT_TRUE(exists);

  // A second install keeps the same user, and the new daemon knows it.
  std::string before, after;
  testsupport::readFileBytes(localServerPath(home), before);
  pid_t supervisor = 0, first = 0;
  ASSERT_TRUE(root.readState(supervisor, first));
  ASSERT_TRUE(installHelperTool(settings, &port));
  testsupport::readFileBytes(localServerPath(home), after);
  // Equal bytes mean the stored user was reused and not created afresh. The changed pid below
  // shows that the daemon was nevertheless replaced, so the stat after it is answered by the new
  // process.
  EXPECT_EQ(before, after);
  pid_t second = 0;
  ASSERT_TRUE(root.readState(supervisor, second));
  EXPECT_NE(first, second);
  status = statThroughDaemon(secret, exists);
  EXPECT_TRUE(status.isSuccess()) << status.m_message.c_str();
  platform::setMainBundlePath("");
}

TEST(BlessHelperTool, EachAccountAddsItsOwnUserAndLogsInOnlyFromItsOwnUid) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the helper is installed as root's";
  testsupport::CSystemAccount first(false), second(false);
  if (!first.ok() || !second.ok()) GTEST_SKIP() << first.why() << second.why();
  testsupport::CJobRoot root(kSupervisor);
  platform::setMainBundlePath(kBundle);
  // The broker program as root; each installer is another account's thread using its socket.
  testsupport::CFakeTool elevation(platform::ESystemTool::elevation, "exec \"$@\"\n");
  const std::string secret = rootOnlyFile(root);
  CTempFolder homes;
  // The homes lie inside this folder, and the two accounts must be able to pass through it to
  // reach their own.
  chmod(homes.path().c_str(), 0755);
  const uid_t uids[2] = {uidOf(first), uidOf(second)};
  const std::string homeFolders[2] = {homeOf(homes, "first", uids[0]), homeOf(homes, "second", uids[1])};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // HOME belongs to the whole process, so the account's thread sees it too and its
    // "local.server" lands in that account's home. The previous value returns at the end of each
    // round.
    SHome home(homeFolders[i]);
    EErrorCode status;
    EXPECT_TRUE(installForAccount(uids[i], kSupervisor, status)) << status.m_message.c_str();
  }
  // Each account's ticket works from that account and from no other; root may use any.
  std::string credentials[2];
  for (int i = 0; i < 2; ++i) testsupport::readFileBytes(localServerPath(homeFolders[i]), credentials[i]);
  // Both installs are done before any login is tried, so the first account's success also proves
  // that the second install kept the first user. Of the four pairs, 0 with 0 and 1 with 1 must
  // succeed, 0 with 1 and 1 with 0 must fail.
  for (int owner = 0; owner < 2; ++owner)
    for (int caller = 0; caller < 2; ++caller) {
      SCOPED_TRACE("credentials of " + std::to_string(owner) + " used by " + std::to_string(caller));
      // The caller's own home holding the owner's credentials.
      CTempFolder other;
      chmod(other.path().c_str(), 0755);
      const std::string home = homeOf(other, "home", uids[caller]);
      std::filesystem::create_directories(std::filesystem::path(localServerPath(home)).parent_path());
      testsupport::writeFileBytes(localServerPath(home), credentials[owner]);
      // The folders and the file were just created by root. They are handed over so that a failed
      // login comes from the daemon's judgement and not from a file the caller can't read.
      testsupport::runTool({"chown", "-R", std::to_string(uids[caller]), home});
      SHome useHome(home);
      EErrorCode status;
      bool exists = false;
      ASSERT_TRUE(testsupport::runAsAccountIds(uids[caller], [&] { status = statThroughDaemon(secret, exists); }));
      EXPECT_EQ(status.isSuccess(), owner == caller) << status.m_message.c_str();
      EXPECT_EQ(exists, owner == caller);
    }
  platform::setMainBundlePath("");
}

TEST(BlessHelperTool, BadInputsStopBeforeWhatTheyWouldHarm) {
  if (!isRoot()) GTEST_SKIP() << "needs root: the helper is installed as root's";
  testsupport::CJobRoot root(kSupervisor);
  platform::setMainBundlePath(kBundle);
  const std::string file = localServerPath(getenv("HOME"));
  {
    // A damaged "local.server": its own status, no prefix, nobody asked.
    SCreator creator(&countingCreator);
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // 120 bytes is the size of a valid file, so the length alone doesn't give the damage away. The
    // check below that the bytes are unchanged shows that a damaged file is not overwritten with a
    // new user.
    testsupport::writeFileBytes(file, std::string(120, 'x'));
    EErrorCode status;
    blessHelperTool(status);
    EXPECT_TRUE(status.isFailure());
    EXPECT_EQ(text(status.m_message).find("cannot install helper tool, "), std::string::npos) << text(status.m_message);
    EXPECT_EQ(g_asked, 0);
    std::string bytes;
    testsupport::readFileBytes(file, bytes);
    EXPECT_EQ(bytes, std::string(120, 'x'));
    // Left in place, the damaged file would stop the next block before it reached the refusal it
    // is about.
    std::filesystem::remove(file);
  }
  {
    // Refused: "local.server" was written first, nothing else happened.
    SCreator creator(&refusingCreator);
    EErrorCode status;
    blessHelperTool(status);
    EXPECT_EQ(text(status.m_message), "cannot get authorization rights");
    EXPECT_EQ(std::filesystem::file_size(file), 120u);
    EXPECT_FALSE(std::filesystem::exists(root.fixedPath(kHelperExecutable)));
  }
  {
    // A daemon that cannot take its port: ten attempts a second apart, then the failure; the job stays.
    const int blocker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(root.commandPort()));
    // Binding is enough to occupy the port, without listening. The zeroed address stands for all
    // local interfaces, and SO_REUSEADDR is not set here, so the daemon's own bind fails even if
    // it sets that option.
    ASSERT_EQ(0, bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address));
    testsupport::CRecordedSleeps sleeps;
    CAppSettings settings;
    testsupport::CRecordingUiPort port;
    EXPECT_FALSE(installHelperTool(settings, &port));
    // Released before the assertions, so that one that ends the test early doesn't leave the port
    // taken.
    close(blocker);
    EXPECT_EQ(sleeps.sleeps(), std::vector<int>(10, 1));
    ASSERT_EQ(port.calls().size(), 1u);
    EXPECT_EQ(port.calls()[0].title, "cannot install helper tool");
    EXPECT_EQ(port.calls()[0].message.rfind("cannot helper tool, error: cannot install helper tool, cannot provide list of users, ", 0),
              0u)
        << port.calls()[0].message;
    // The flag follows the result of the whole install. The job and the program are in place, as
    // checked below, yet the daemon never took the user, so the settings must not say it is
    // installed.
    EXPECT_FALSE(settings.m_localServerInstalled);
    EXPECT_TRUE(std::filesystem::exists(root.fixedPath(kHelperJobFile)));
    EXPECT_TRUE(std::filesystem::exists(root.fixedPath(kHelperExecutable)));
  }
  platform::setMainBundlePath("");
}

// The local user handed to a daemon that has just started, against the fake daemon on the command
// port with its answer to request 50 scripted per attempt: the retries stop at the first answer below
// level 2 and keep the last failure once every attempt has failed.
TEST(SendLocalUser, RetriesUntilTheDaemonTakesTheUser) {
  using testsupport::CFakeWardend;
  using SAnswer = CFakeWardend::SUsersListAnswer;
  // No root is needed here: the system is redirected, and the daemon is a fake inside the test
  // listening on a port of its own.
  testsupport::CRedirectedSystem system;
  CLocalServerSettings credentials;
  credentials.m_userName = "local-user";
  credentials.m_password = "secret";
  EErrorCode saved;
  credentials.save(saved);
  ASSERT_TRUE(saved.isSuccess()) << saved.m_message.c_str();
  // The daemon is given the password's SHA-256 digest as 32 raw bytes, not as hexadecimal text.
  TString digest;
  sha256Buffer("secret", 6, digest, saved);

  // Attempts and requests differ when connections are dropped, since a dropped attempt delivers no
  // request: with two drops, the third attempt brings the first request, so 3 sleeps and 1
  // request. With answers of level 2 and 3, every attempt is heard; the script is then used up and
  // the third request is accepted, so 3 and 3.
  struct SCase {
    const char* name;
    CFakeWardend::SKnobs knobs;
    int attempts;         // sleeps of one second, one before each attempt
    int requests;         // requests 50 the fake received
    const char* message;  // empty: a cleared status; else the start of the level-2 message
  } cases[] = {
      // The eleventh answer would accept: it is never asked for.
      {"refused at every attempt",
       {.usersListAnswers = [] {
          std::vector<SAnswer> answers(kUsersListAttempts, SAnswer{2, "users refused"});
          answers.push_back(SAnswer{0, ""});
          return answers;
        }()},
       kUsersListAttempts, kUsersListAttempts, "cannot provide list of users, users refused"},
      {"never answers", {.dropConnections = 1000}, kUsersListAttempts, 0, "cannot provide list of users, "},
      {"a level-1 answer is success", {.usersListAnswers = {SAnswer{1, "users merged"}}}, 1, 1, ""},
      {"back at the third attempt", {.dropConnections = 2}, 3, 1, ""},
      {"refused twice, then taken", {.usersListAnswers = {SAnswer{2, "busy"}, SAnswer{3, "busy"}}}, 3, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeWardend fake("127.0.0.1", "local-user", "secret", TString(), TString());
    fake.setKnobs(c.knobs);
    const std::string port = std::to_string(fake.port());
    // Sends the client to this case's fake in place of the fixed command port. It is set anew in
    // each round because every fake has its own port, and removed right after the call.
    setenv("TESSALY_PORT_5642", port.c_str(), 1);
    testsupport::CRecordedSleeps sleeps;
    EErrorCode status;
    // A success has to clear this failure, and that includes the level-1 answer, whose own text
    // must not remain either.
    status.setFailure("left over");
    sendLocalUser(credentials, status);
    unsetenv("TESSALY_PORT_5642");
    const auto seconds = sleeps.sleeps();
    // Only the pauses of one second are counted, so a pause of another length elsewhere in the
    // call would not disturb the result.
    EXPECT_EQ(std::count(seconds.begin(), seconds.end(), 1), c.attempts);
    const auto ids = fake.received();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 50), c.requests);
    if (*c.message == 0) {
      EXPECT_EQ(status.m_level, 0);
      EXPECT_STREQ(status.m_message.c_str(), "");
      const auto users = fake.usersList();
      ASSERT_EQ(users.size(), 1u);
      // The length is given explicitly because a raw digest may contain a zero byte, at which a
      // plain C string would end.
      EXPECT_EQ(users.at("local-user"), std::string(digest.data(), 32));
    } else {
      EXPECT_EQ(status.m_level, 2);
      EXPECT_EQ(std::string(status.m_message.c_str()).rfind(c.message, 0), 0u) << status.m_message.c_str();
    }
  }
}
