// The set-up dialog's region sheet and remote-folder browser in a real browser (setupbrowser.js),
// against OpenSSH's sshd on 127.0.0.1 logging in the test's system account: the region chosen on the
// page is the answer, the server's folders are browsed and a new folder made there through the
// new-folder sheet. Screenshots "setup-selectregion.png", "setup-browse.png" and "setup-newfolder.png".
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/services/storagekinds.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "filesystem/createFileSystem.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/SshServer.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WebFixture.h"

namespace {

TEST(SetupBrowserPageTest, ChromiumChoosesARegionBrowsesTheServerAndMakesAFolder) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (!account.ok()) GTEST_SKIP() << account.why();
  if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed";
  testsupport::CRedirectedSystem redirect;
  testsupport::CTempFolder profile;
  EErrorCode status;
  registerStorageKinds(status);
  ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();

  const std::string folder = testsupport::newServerLoginFolder("page");
  ASSERT_FALSE(folder.empty());
  std::filesystem::create_directories(folder + "/inner");
  std::filesystem::create_directories(folder + "/<b>odd &amp; \"name\"");
  const passwd* login = getpwnam(account.name().c_str());
  ASSERT_NE(login, nullptr);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    ASSERT_EQ(lchown(entry.path().c_str(), login->pw_uid, login->pw_gid), 0) << entry.path();
  testsupport::CSshServer ssh;
  ASSERT_TRUE(ssh.start(reason)) << reason;

  testsupport::SWebFixture f;
  auto owner = std::make_shared<SetBackupFolderDelegate>();
  ASSERT_TRUE(loadNibNamed("backup", owner.get(), nullptr));
  owner->window()->makeKeyAndOrderFront();
  owner->setSelectMode(true, false);
  // The credentials page of an SSH server as a person leaves it before pressing the browse button.
  CSetBackupFolderDelegate& state = owner->m_delegate;
  state.m_protocolIndex = 5;
  state.setMode(kSetupModeCredentials, false);
  state.m_enterCredentialAddress.setText(TString(("ssh://127.0.0.1" + folder).c_str()));
  state.textChanged(state.m_enterCredentialAddress.object());
  state.m_enterCredentialDifferentPort.setState(1);
  state.m_enterCredentialPort.enable(true);
  state.m_enterCredentialPort.setNumber(ssh.port());
  state.m_enterCredentialUsername.setText(TString(account.name().c_str()));
  state.m_enterCredentialPassword.setText(TString(account.password().c_str()));

  TString region;
  f.m_app.performOnMain([&] { region = owner->askRegion({TString("DFW"), TString("ORD"), TString("SYD")}); }, false);

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  const std::string newName = "<i>made 'here'";
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(
        testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/setupbrowser.js"), profile.path(),
        {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots, "FOLDER=" + folder, "NEWNAME=" + newName}, 180);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(std::string(region.c_str()), "ORD");
  // The list worker makes the folder on its own thread, perhaps after the page's last step.
  EXPECT_TRUE(testsupport::waitFor([&] { return std::filesystem::is_directory(folder + "/inner/" + newName); }, 30));
  struct stat info;
  for (const char* name : {"setup-selectregion.png", "setup-browse.png", "setup-newfolder.png"})
    EXPECT_EQ(stat((shots + "/" + name).c_str(), &info), 0) << name;
  f.m_web.stop();
  releaseNibsOfOwner(owner.get());
  for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
    registerFileSystemFactory(scheme, nullptr);
}

}  // namespace
