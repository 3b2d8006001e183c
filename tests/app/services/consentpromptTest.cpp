// The administrator's consent for a privileged install, asked for real: the system's authorization
// daemon on a private bus, the real elevation tool (pkexec, set-user-id) run by a plain account, and a
// text agent on a pseudo-terminal typing the administrator's answer. The scripted elevation tool of the
// other tests stands in for everything else.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/services/helperinstall.h"
#include "filesystem/CAppSettings.h"
#include "platform/authorization.h"
#include "platform/bundle.h"
#include "tests/app/services/helperfixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivatePolkit.h"
#include "tests/support/RecordingUiPort.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

using testsupport::CTempFolder;
using namespace helperfixture;

namespace {

const std::string kBundle = TESSALY_BUNDLE_DIR;

struct SAnswerCase {
  const char* name;
  std::string answer;
  bool cancel;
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

  const bool ran = testsupport::runWithPrivatePolkit(administrator.name(), [&] {
    // The right answer: the broker comes up as root and runs a program for the plain account.
    {
      std::unique_ptr<testsupport::CTextAgent> agent;
      std::string output;
      const bool done = testsupport::runInChildAsAccount(
          uid, gid,
          [] {
            setsid();  // no terminal of the test's: only the agent may ask
            std::unique_ptr<platform::CAuthorization> own;
            platform::CAuthorization* use = nullptr;
            EErrorCode status;
            takeAuthorization(nullptr, own, use, status);
            if (status.isFailure()) return std::string("refused: ") + status.m_message.c_str();
            platform::SPrivilegedRun run;
            platform::SJobError error;
            if (!use->execute("/usr/bin/id", {"-u"}, 10, run, error)) return "the run failed: " + error.description;
            return "ran as " + run.output;
          },
          output,
          [&](pid_t child) {
            agent = std::make_unique<testsupport::CTextAgent>(uid, gid, child, administrator.password(), false);
            return agent->ok();
          });
      EXPECT_TRUE(done) << (agent ? agent->why() : "");
      EXPECT_EQ(output, "ran as 0\n") << (agent ? agent->screen() : "");
      ASSERT_NE(agent, nullptr);
      EXPECT_EQ(agent->prompts(), 1) << agent->screen();
      EXPECT_NE(agent->screen().find("Authenticating as: " + administrator.name()), std::string::npos) << agent->screen();
    }
    // A wrong password and a cancel: the interactive install says it got no rights and nothing else
    // happened ("local.server" was written first, as always).
    const SAnswerCase refusals[] = {{"wrong password", "not-" + administrator.password(), false},
                                    {"cancel", "", true}};
    for (const SAnswerCase& refusal : refusals) {
      SCOPED_TRACE(refusal.name);
      std::unique_ptr<testsupport::CTextAgent> agent;
      std::string output;
      const bool done = testsupport::runInChildAsAccount(
          uid, gid,
          [&] {
            setsid();
            setenv("HOME", home.c_str(), 1);
            CAppSettings settings;
            testsupport::CRecordingUiPort port;
            const bool installed = installHelperTool(settings, &port);
            std::string text = installed ? "installed" : "not installed";
            for (const auto& call : port.calls()) text += "|" + call.title + "|" + call.message;
            if (settings.m_localServerInstalled) text += "|flag set";
            return text;
          },
          output,
          [&](pid_t child) {
            agent = std::make_unique<testsupport::CTextAgent>(uid, gid, child, refusal.answer, refusal.cancel);
            return agent->ok();
          });
      EXPECT_TRUE(done) << (agent ? agent->why() : "");
      EXPECT_EQ(output,
                "not installed|cannot install helper tool|cannot helper tool, error: cannot get authorization rights")
          << (agent ? agent->screen() : "");
      ASSERT_NE(agent, nullptr);
      EXPECT_GE(agent->prompts(), 1) << agent->screen();
      EXPECT_TRUE(std::filesystem::exists(localServerPath(home)));
      EXPECT_EQ(std::filesystem::exists(helper), helperBefore);
      EXPECT_EQ(std::filesystem::exists(job), jobBefore);
    }
  }, why);
  platform::setMainBundlePath("");
  EXPECT_TRUE(ran) << why;
}
