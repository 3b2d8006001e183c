// The administrator's consent for a privileged install, asked for real: the system's authorization
// daemon on a private bus, the real elevation tool (pkexec, set-user-id) run by a plain account, and a
// text agent on a pseudo-terminal typing the administrator's answer. The scripted elevation tool of the
// other tests stands in for everything else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/services/helperinstall.h"
#include "filesystem/CAppSettings.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "tests/app/services/helperfixture.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using namespace helperfixture;

namespace {

const std::string kBundle = testsupport::bundleDir();
// A case takes a few seconds (a wrong password costs the authentication's delay per try); past this
// the child and what it started are killed and the test says what it saw.
constexpr int kCaseSeconds = 120;

struct SAnswerCase {
  const char* name;
  std::string answer;
  bool cancel;
};

// One case's run: the plain account's child with its own session, whose errors (the elevation tool's
// among them) go to a file of the case, and the text agent answering for it.
struct SCaseRun {
  std::unique_ptr<testsupport::CTextAgent> agent;
  std::string output, errors;
  bool done = false, timedOut = false;

  void run(uid_t uid, gid_t gid, const CTempFolder& folder, const std::string& answer, bool cancel,
           const std::function<std::string()>& body) {
    errors = folder.sub("errors");
    testsupport::writeFileBytes(errors, "");
    chown(errors.c_str(), uid, gid);
    const std::string path = errors;
    done = testsupport::runInChildAsAccount(
        uid, gid,
        [&] {
          setsid();  // no terminal of the test's: only the agent may ask
          const int log = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          if (log >= 0) dup2(log, 2);
          return body();
        },
        output,
        [&](pid_t child) {
          agent = std::make_unique<testsupport::CTextAgent>(uid, gid, child, answer, cancel);
          return agent->ok();
        },
        kCaseSeconds, timedOut);
  }

  // What the run saw, for a failure message.
  std::string seen(const testsupport::SPrivatePolkitLogs& logs) {
    std::string printed;
    testsupport::readFileBytes(errors, printed);
    return "\n--- the agent (" + std::string(agent ? agent->why() : "not started") + "):\n" +
           (agent ? agent->screen() : "") + "\n--- the child's errors (the elevation tool's):\n" + printed + "\n" +
           logs.text();
  }
};

}  // namespace

TEST(ConsentPrompt, TheAdministratorsAnswerDecides) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the test makes accounts and a mount namespace";
  std::string why;
  if (!testsupport::privatePolkitAvailable(why)) GTEST_SKIP() << why;
  testsupport::CSystemAccount administrator(true), plain(false);
  if (!administrator.ok() || !plain.ok()) GTEST_SKIP() << administrator.why() << plain.why();
  const uid_t uid = uidOf(plain);
  const gid_t gid = getpwnam(plain.name().c_str())->pw_gid;
  platform::setMainBundlePath(kBundle);
  CTempFolder homes;
  chmod(homes.path().c_str(), 0755);
  const std::string home = homeOf(homes, "home", uid);
  // The fixed paths a granted install would change: they must stay as they are.
  const std::string helper = kHelperExecutable, job = kHelperJobFile;
  const bool helperBefore = std::filesystem::exists(helper), jobBefore = std::filesystem::exists(job);

  const bool ran = testsupport::runWithPrivatePolkit(administrator.name(), [&](const testsupport::SPrivatePolkitLogs& logs) {
    // The right answer: the broker comes up as root and runs a program for the plain account.
    {
      CTempFolder folder;
      chmod(folder.path().c_str(), 0755);
      SCaseRun granted;
      granted.run(uid, gid, folder, administrator.password(), false, [] {
        std::unique_ptr<platform::CAuthorization> own;
        platform::CAuthorization* use = nullptr;
        EErrorCode status;
        takeAuthorization(nullptr, own, use, status);
        if (status.isFailure()) return std::string("refused: ") + status.m_message.c_str();
        platform::SPrivilegedRun run;
        platform::SJobError error;
        if (!use->execute("/usr/bin/id", {"-u"}, 10, run, error)) return "the run failed: " + error.description;
        return "ran as " + run.output;
      });
      ASSERT_FALSE(granted.timedOut) << "the granted case did not end within " << kCaseSeconds << " s"
                                     << granted.seen(logs);
      EXPECT_TRUE(granted.done) << granted.seen(logs);
      EXPECT_EQ(granted.output, "ran as 0\n") << granted.seen(logs);
      ASSERT_NE(granted.agent, nullptr);
      EXPECT_EQ(granted.agent->prompts(), 1) << granted.seen(logs);
      EXPECT_NE(granted.agent->screen().find("Authenticating as: " + administrator.name()), std::string::npos)
          << granted.seen(logs);
    }
    // A wrong password and a cancel: the interactive install says it got no rights and nothing else
    // happened ("local.server" was written first, as always).
    const SAnswerCase refusals[] = {{"wrong password", "not-" + administrator.password(), false},
                                    {"cancel", "", true}};
    for (const SAnswerCase& refusal : refusals) {
      SCOPED_TRACE(refusal.name);
      CTempFolder folder;
      chmod(folder.path().c_str(), 0755);
      SCaseRun refused;
      refused.run(uid, gid, folder, refusal.answer, refusal.cancel, [&] {
        setenv("HOME", home.c_str(), 1);
        CAppSettings settings;
        testsupport::CRecordingUiPort port;
        const bool installed = installHelperTool(settings, &port);
        std::string text = installed ? "installed" : "not installed";
        for (const auto& call : port.calls()) text += "|" + call.title + "|" + call.message;
        if (settings.m_localServerInstalled) text += "|flag set";
        return text;
      });
      ASSERT_FALSE(refused.timedOut) << "the case did not end within " << kCaseSeconds << " s" << refused.seen(logs);
      EXPECT_TRUE(refused.done) << refused.seen(logs);
      EXPECT_EQ(refused.output,
                "not installed|cannot install helper tool|cannot helper tool, error: cannot get authorization rights")
          << refused.seen(logs);
      ASSERT_NE(refused.agent, nullptr);
      EXPECT_GE(refused.agent->prompts(), 1) << refused.seen(logs);
      EXPECT_TRUE(std::filesystem::exists(localServerPath(home)));
      EXPECT_EQ(std::filesystem::exists(helper), helperBefore);
      EXPECT_EQ(std::filesystem::exists(job), jobBefore);
    }
  }, why);
  platform::setMainBundlePath("");
  EXPECT_TRUE(ran) << why;
}
