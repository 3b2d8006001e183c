// The set-up dialog's OK on the server pages (credentials, storages found, browse, a new storage's
// name), on its real layout under the test driver, against real servers on 127.0.0.1: OpenSSH's sshd
// and vsftpd logging in the test's system account, an identity service stand-in for an object store's
// regions, and the Dropbox stand-in for a browser sign-in. HOME and TESSALY_ROOT are redirected.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services/storagekinds.h"
#include "app/shell/CCreateStorageThread.h"
#include "app/shell/CFindStoragesThread.h"
#include "app/shell/COAuth2Thread.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "engine/controller/CDPBackupList.h"
#include "engine/jobs/CBackupList.h"
#include "engine/records/CBackupDestination.h"
#include "filesystem/CLocalFileSystem.h"
#include "filesystem/createFileSystem.h"
#include "foundation/CCalculate.h"
#include "net/rootcertificates.h"
#include "net/tlscontext.h"
#include "platform/timesource.h"
#include "tests/app/shell/SetupDialogFixture.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/storage/cloud/OAuthBrowser.h"
#include "tests/support/CloudStandIn.h"
#include "tests/support/FakeTool.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SshServer.h"
#include "tests/support/SwiftServer.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/VsftpdServer.h"

namespace {

using namespace std::chrono_literals;

using setuptest::SFreed;
using setuptest::str;

// Gives the tree at `path` to the server login account, as if it had made it over the server.
void giveToAccount(const std::string& path) {
  const passwd* account = getpwnam(testsupport::serverLoginAccount().name().c_str());
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(lchown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    ASSERT_EQ(lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0) << entry.path();
}

class SetupServerOkTest : public setuptest::SSetupDialogFixture, public ISetBackupFolderOwner {
 protected:
  void SetUp() override {
    EErrorCode status;
    registerStorageKinds(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    SSetupDialogFixture::SetUp();
  }
  void TearDown() override {
    SSetupDialogFixture::TearDown();
    for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
      registerFileSystemFactory(scheme, nullptr);
  }

  // ISetBackupFolderOwner: no drives; a region question answered with `m_region`, counted.
  void updateUsb(std::vector<TString>& volumes) override { volumes.clear(); }
  TString askRegion(const std::vector<TString>& regions) override {
    m_regionsAsked.push_back(regions);
    return TString(m_region.c_str());
  }

  // A fresh dialog on the kinds page, its messages recorded, its region questions asked here.
  void openDialog() override { openDialog(true, false); }
  void openDialog(bool addNewStorage, bool anotherComputer = false) {
    SSetupDialogFixture::openDialog();
    m_owner->setSelectMode(addNewStorage, anotherComputer);
    state().m_powner = this;
  }
  // Kinds page -> credentials page of `kind`, filled with the address (scheme and path, the server
  // 127.0.0.1), the port and the login.
  void credentials(int32_t kind, const std::string& address, int port, const std::string& user,
                   const std::string& password) {
    ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), kind));
    click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeCredentials);
    fill(address, port, user, password);
  }
  void fill(const std::string& address, int port, const std::string& user, const std::string& password) {
    ASSERT_TRUE(f.m_driver.type(view("enterCredentialAddress"), address));
    ASSERT_EQ(str(state().m_enterCredentialValidAddress), address);
    if (port > 0) {
      click("enterCredentialDifferentPort");
      state().m_enterCredentialPort.setNumber(port);
    }
    ASSERT_TRUE(f.m_driver.type(view("enterCredentialUsername"), user));
    state().m_enterCredentialPassword.setText(TString(password.c_str()));
  }
  std::vector<std::string> rowTitles() {
    std::vector<std::string> titles;
    for (const SStorageListItem& row : state().m_storages) titles.push_back(str(row.m_title));
    return titles;
  }
  int32_t rowOf(const std::string& url) {
    for (size_t i = 0; i < state().m_storages.size(); ++i)
      if (str(state().m_storages[i].m_storageUrl) == url) return static_cast<int32_t>(i);
    ADD_FAILURE() << url << " is not listed";
    return -1;
  }

  bool stored(const std::string& url) {
    const std::vector<std::string> urls = storedUrls();
    return std::find(urls.begin(), urls.end(), url) != urls.end();
  }

  std::string m_region;
  std::vector<std::vector<TString>> m_regionsAsked;
};

// A folder of the server login account with backups below it: this computer's unencrypted one, an
// encrypted one, another computer's, one in a folder named with markup and quotes, and a folder whose
// description cannot be read; also a file.
struct SServerFolder {
  std::string path;
  std::string ours, locked, theirs, markup, broken;
};

class SetupServerStoragesTest : public SetupServerOkTest {
 protected:
  void SetUp() override {
    SetupServerOkTest::SetUp();
    testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
    if (!account.ok()) GTEST_SKIP() << account.why();
    m_folder.path = testsupport::newServerLoginFolder("setup");
    ASSERT_FALSE(m_folder.path.empty());
    m_folder.ours = m_folder.path + "/ours";
    m_folder.locked = m_folder.path + "/locked";
    m_folder.theirs = m_folder.path + "/theirs";
    m_folder.markup = m_folder.path + "/<b>\"Q's\" & co";
    m_folder.broken = m_folder.path + "/broken";
    makeStorage(m_folder.ours, "");
    makeStorage(m_folder.locked, "right one");
    makeStorage(m_folder.theirs, "", true);
    makeStorage(m_folder.markup, "");
    std::filesystem::create_directories(m_folder.broken + "/.computer");
    ASSERT_TRUE(testsupport::writeFileBytes(m_folder.broken + "/.computer/backup.destination", "not a description"));
    ASSERT_TRUE(testsupport::writeFileBytes(m_folder.path + "/notes.txt", "a file"));
    giveToAccount(m_folder.path);
  }
  SServerFolder m_folder;
};

// The whole server road on SSH and on FTP: the rows found under the address, a found backup
// registered, an encrypted one through its password, another computer's, a new storage made through
// "Add new storage", and the same storage again closing the dialog as registered already.
TEST_F(SetupServerStoragesTest, ServerPagesFindRegisterAndCreateStorages) {
  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed";
  if (testsupport::CVsftpdServer::program().empty()) GTEST_SKIP() << "vsftpd is not installed";
  testsupport::CSshServer ssh;
  testsupport::CVsftpdServer ftp;
  std::string reason;
  ASSERT_TRUE(ssh.start(reason)) << reason;
  ftp.useStorage(m_folder.path);
  ASSERT_TRUE(ftp.start(reason)) << reason;
  const struct {
    const char* what;
    int32_t kind;
    const char* scheme;
    int port;
  } servers[] = {{"SSH", 5, "ssh://", ssh.port()}, {"FTP", 6, "ftp://", ftp.port()}};
  for (const auto& server : servers) {
    SCOPED_TRACE(server.what);
    const std::string address = std::string(server.scheme) + "127.0.0.1" + m_folder.path;
    const std::string base = std::string(server.scheme) + "127.0.0.1:" + std::to_string(server.port);
    auto url = [&](const std::string& local) { return base + local; };
    auto toFound = [&](bool addNew, bool another) {
      openDialog(addNew, another);
      credentials(server.kind, address, server.port, account.name(), account.password());
      click("ok");
      ASSERT_EQ(state().currentMode(), kSetupModeFoundStorages) << str(state().m_enterCredentialError.text());
    };

    // This computer's backups, literally titled, "Add new storage" first; another computer's, the
    // broken one and the file are not listed.
    toFound(true, false);
    const std::vector<std::string> titles = rowTitles();
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles[0], "Add new storage");
    EXPECT_EQ(str(state().m_storages[0].m_storageUrl), "");
    auto listed = [&](const std::string& local) {
      return std::find(titles.begin(), titles.end(), url(local)) != titles.end();
    };
    EXPECT_TRUE(listed(m_folder.ours));
    EXPECT_TRUE(listed(m_folder.locked));
    EXPECT_TRUE(listed(m_folder.markup));
    EXPECT_FALSE(listed(m_folder.theirs));
    EXPECT_FALSE(listed(m_folder.broken));
    EXPECT_FALSE(listed(m_folder.path + "/notes.txt"));
    EXPECT_TRUE(state().m_storages[static_cast<size_t>(rowOf(url(m_folder.locked)))].m_encrypted);
    EXPECT_NE(str(state().m_storages[static_cast<size_t>(rowOf(url(m_folder.ours)))].m_details).find("not encrypted"),
              std::string::npos);

    // A found unencrypted backup: registered with the login.
    ASSERT_TRUE(f.m_driver.select(view("selectStorage"), rowOf(url(m_folder.ours))));
    click("ok");
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_TRUE(stored(url(m_folder.ours)));

    // The encrypted one: its password page; a wrong password is refused, the right one registers.
    toFound(true, false);
    ASSERT_TRUE(f.m_driver.select(view("selectStorage"), rowOf(url(m_folder.locked))));
    click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeStoragePassword);
    state().m_checkEncryptionPassword.setText("wrong one");
    click("ok");
    EXPECT_EQ(str(state().m_checkStatus.text()), "password is not valid for this backup storage");
    EXPECT_FALSE(stored(url(m_folder.locked)));
    state().m_checkEncryptionPassword.setText("right one");
    click("ok");
    EXPECT_TRUE(stored(url(m_folder.locked)));

    // Another computer's backups asked for: no "Add new storage", the foreign one listed and added as
    // that computer's, not this one's.
    toFound(false, true);
    const std::vector<std::string> all = rowTitles();
    EXPECT_EQ(std::find(all.begin(), all.end(), "Add new storage"), all.end());
    const int32_t theirs = rowOf(url(m_folder.theirs));
    ASSERT_GE(theirs, 0);
    EXPECT_FALSE(state().m_storages[static_cast<size_t>(theirs)].m_thisComputer);
    const size_t computersBefore = m_controller.m_externalComputers.count();
    ASSERT_TRUE(f.m_driver.select(view("selectStorage"), theirs));
    click("ok");
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_EQ(m_controller.m_externalComputers.count(), computersBefore + (computersBefore == 0 ? 1 : 0));
    EXPECT_NE(fileText(externalPath()).find(url(m_folder.theirs)), std::string::npos);
    EXPECT_FALSE(stored(url(m_folder.theirs)));

    // "Add new storage": the name page, the check, the new storage made on the server and registered.
    toFound(true, false);
    ASSERT_TRUE(f.m_driver.select(view("selectStorage"), 0));
    click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeNewName);
    const std::string name = std::string("fresh") + (server.kind == 5 ? "ssh" : "ftp");
    ASSERT_TRUE(f.m_driver.type(view("createStorageName"), name));
    click("ok");
    ASSERT_TRUE(m_messages.empty()) << m_messages.front();
    if (state().currentMode() == kSetupModeProblems) click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeNewStorage);
    click("ok");
    EXPECT_EQ(str(state().m_createNewStatus.text()), "");
    EXPECT_TRUE(std::filesystem::exists(m_folder.path + "/" + name + "/.computer/backup.destination"));
    EXPECT_TRUE(stored(url(m_folder.path + "/" + name)));

    // The registered storage's own address: the dialog closes reporting it, nothing changes.
    const std::string before = fileText(jobsPath());
    openDialog();
    credentials(server.kind, std::string(server.scheme) + "127.0.0.1" + m_folder.ours, server.port, account.name(),
                account.password());
    click("ok");
    EXPECT_TRUE(state().m_storageAlreadyAdded);
    EXPECT_EQ(str(state().m_alreadyAddedUrl), url(m_folder.ours));
    EXPECT_EQ(fileText(jobsPath()), before);
  }
  // The logs name the folder the search passed over and hold neither the login's password nor the
  // storage's encryption password.
  EXPECT_NE(allLogs("checkstorage").find("passed over"), std::string::npos);
  EXPECT_NE(allLogs("checkstorage").find(m_folder.broken), std::string::npos);
  const std::string logs = allLogs();
  EXPECT_FALSE(logs.empty());
  EXPECT_EQ(logs.find(account.password()), std::string::npos) << "a log holds the login's password";
  EXPECT_EQ(logs.find("right one"), std::string::npos) << "a log holds the encryption password";
}

// A key login ("usekey://"): a storage at the address itself is registered at once; a place that does
// not exist lists only "Add new storage", or nothing when no new storage may be made. The searched
// location drops a login and a lone "/" and takes the port.
TEST_F(SetupServerStoragesTest, KeyLoginStorageAtTheAddressAndAMissingPlace) {
  EXPECT_EQ(str(CFindStoragesThread::searchedLocation("ssh://anna@127.0.0.1/", true, 2222)), "ssh://127.0.0.1:2222");
  EXPECT_EQ(str(CFindStoragesThread::searchedLocation("ftp://host/a", false, 2121)), "ftp://host/a");

  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed";
  testsupport::CTempFolder keys;
  std::string reason;
  const std::string key = keys.sub("id_ed25519");
  ASSERT_TRUE(testsupport::makeSshKey("ed25519", key, reason)) << reason;
  testsupport::CSshServer ssh;
  ssh.setAuthenticationMethods("publickey");
  ASSERT_TRUE(ssh.authorizeKey(account.name(), key + ".pub"));
  ASSERT_TRUE(ssh.start(reason)) << reason;
  const std::string base = "ssh://127.0.0.1:" + std::to_string(ssh.port());
  auto withKey = [&](const std::string& path, bool addNew = true, bool another = false) {
    openDialog(addNew, another);
    credentials(5, "ssh://127.0.0.1" + path, ssh.port(), account.name(), "");
    // The box as the person leaves it after choosing the key file (the chooser itself is not run here).
    state().m_usePrivateKey.setState(1);
    state().m_enterCredentialKey.setText(TString(key.c_str()));
    ASSERT_EQ(str(state().passwordText()), "usekey://" + key);
    click("ok");
  };

  withKey(m_folder.ours);
  EXPECT_TRUE(m_messages.empty()) << m_messages.front();
  EXPECT_TRUE(stored(base + m_folder.ours));

  // The storages found under the address with the key: this computer's, "Add new storage" first.
  withKey(m_folder.path);
  ASSERT_EQ(state().currentMode(), kSetupModeFoundStorages) << str(state().m_enterCredentialError.text());
  const std::vector<std::string> titles = rowTitles();
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles[0], "Add new storage");
  EXPECT_NE(std::find(titles.begin(), titles.end(), base + m_folder.locked), titles.end());

  // A place that does not exist: found, with only "Add new storage" when a new one may be made, and
  // with no rows (OK off) when only other computers' backups are asked for.
  const struct {
    bool addNew, another;
    std::vector<std::string> rows;
  } missing[] = {{true, false, {"Add new storage"}}, {false, true, {}}};
  for (const auto& place : missing) {
    SCOPED_TRACE(place.addNew);
    withKey(m_folder.path + "/missing", place.addNew, place.another);
    ASSERT_EQ(state().currentMode(), kSetupModeFoundStorages) << str(state().m_enterCredentialError.text());
    EXPECT_TRUE(m_messages.empty()) << m_messages.front();
    EXPECT_EQ(rowTitles(), place.rows);
    EXPECT_EQ(state().m_ok.isEnabled(), !place.rows.empty());
  }
}

// An unreachable server is reported on the credentials page with no browsing offered; a folder the
// server refuses to look into opens the browse page (a tree of its own, gone again with Back); Stop
// during the search leaves the page as it was and the worker frees itself.
TEST_F(SetupServerStoragesTest, UnreachableServerWrongFolderAndStop) {
  testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
  if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed";
  testsupport::CSshServer ssh;
  std::string reason;
  ASSERT_TRUE(ssh.start(reason)) << reason;

  credentials(5, "ssh://127.0.0.1" + m_folder.path, testsupport::unusedLoopbackPort(), account.name(),
              account.password());
  click("ok");
  EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
  EXPECT_NE(str(state().m_enterCredentialError.text()), "");
  EXPECT_TRUE(state().m_askEnabled);
  EXPECT_EQ(state().m_pfpStorageListTree, nullptr);

  const std::string closed = m_folder.path + "/closed";
  ASSERT_TRUE(std::filesystem::create_directory(closed));
  ASSERT_EQ(chmod(closed.c_str(), 0700), 0);  // root's, the account may not look in
  openDialog();
  credentials(5, "ssh://127.0.0.1" + closed, ssh.port(), account.name(), account.password());
  click("ok");
  ASSERT_EQ(state().currentMode(), kSetupModeBrowse) << str(state().m_enterCredentialError.text());
  ASSERT_NE(state().m_pfpStorageListTree, nullptr);
  const std::string root = "ssh://127.0.0.1:" + std::to_string(ssh.port());
  EXPECT_EQ(str(state().m_pfpStorageListTree->m_fileSystem.m_rootPath), root);
  EXPECT_EQ(str(state().m_pfpStorageListTree->m_fileSystem.m_selectPath), root + closed);
  click("cancel");
  EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
  EXPECT_EQ(state().m_pfpStorageListTree, nullptr);

  // Stop while the search for storages runs (the second worker of the page).
  openDialog();
  credentials(5, "ssh://127.0.0.1" + m_folder.path, ssh.port(), account.name(), account.password());
  state().m_enterCredentialError.setText("an old failure");
  ui::Application& app = f.m_app;
  const int64_t window = m_owner->window()->objectId();
  const int64_t stop = state().m_stop.control()->objectId();
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  std::future<void> freed;
  {
    auto sentinel = std::make_shared<SFreed>();
    freed = sentinel->freed.get_future();
    auto runs = std::make_shared<std::atomic<int>>(0);
    state().m_onWorkerRun = [sentinel, opened, runs, window, stop, &app] {
      if (++*runs < 2) return;
      app.postEvent(ui::Event{ui::EEventType::leftMouseDown, window, stop, std::string(), -1, 0});
      opened.wait();
    };
  }
  click("ok");
  state().m_onWorkerRun = nullptr;
  EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
  EXPECT_EQ(str(state().m_enterCredentialError.text()), "");
  gate->set_value();
  EXPECT_EQ(freed.wait_for(60s), std::future_status::ready);
}

// An object store whose identity service lists three regions: the person is asked once, the address
// then names the chosen region and a second check asks nothing. The real store signing in without an
// identity service has no regions: nothing is asked and the address stays.
TEST_F(SetupServerOkTest, ObjectStoreRegionsAreAskedForOnce) {
  std::string reason;
  testsupport::SwiftServer* swift = testsupport::sharedSwift(reason);
  if (!swift) GTEST_SKIP() << reason;
  testsupport::CCloudStandIn keystone("keystone", {}, false);
  if (!keystone.start(reason)) GTEST_SKIP() << reason;
  const std::string token = swift->token();
  ASSERT_FALSE(token.empty());
  // Every region leads to the real store's account.
  const std::string store = "http://127.0.0.1:" + std::to_string(swift->port()) + "/v1/" +
                            testsupport::SwiftServer::account();
  std::string endpoints;
  for (const char* region : {"RegionOne", "RegionTwo", "RegionThree"})
    endpoints += std::string(endpoints.empty() ? "" : ",") + R"({"region":")" + region + R"(","publicURL":")" + store +
                 R"("})";
  ASSERT_TRUE(keystone.setState(R"({"accept":[4],"user":"tester","key":"testing","token":")" + token +
                                R"(","endpoints":[)" + endpoints + "]}"));
  const std::string address = "swt://127.0.0.1/backups";
  const struct {
    const char* what;
    int port;
    std::string user, key;
    std::string shown;  // the address afterwards
    size_t asked;
  } rows[] = {
      {"three regions", keystone.port(), "tester", "testing", "swt://127.0.0.1'RegionTwo/backups", 1},
      {"the store itself", swift->port(), testsupport::SwiftServer::user(), testsupport::SwiftServer::key(), address, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    openDialog();
    m_regionsAsked.clear();
    m_region = "RegionTwo";
    ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), 9));
    click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeCredentials);
    // Both speak plain HTTP here.
    click("enterCredentialSecured");
    ASSERT_EQ(str(state().m_enterCredentialAddress.text()), "swt://");
    fill(address, row.port, row.user, row.key);
    EXPECT_TRUE(state().ensureRegion()) << str(state().m_enterCredentialError.text());
    ASSERT_EQ(m_regionsAsked.size(), row.asked);
    if (row.asked) {
      std::vector<std::string> offered;
      for (const TString& region : m_regionsAsked[0]) offered.push_back(str(region));
      EXPECT_EQ(offered, (std::vector<std::string>{"RegionOne", "RegionTwo", "RegionThree"}));
    }
    EXPECT_EQ(str(state().m_enterCredentialValidAddress), row.shown);
    EXPECT_EQ(str(state().m_enterCredentialAddress.text()), row.shown);
    keystone.log(true);
    EXPECT_TRUE(state().ensureRegion());
    EXPECT_EQ(m_regionsAsked.size(), row.asked);
    EXPECT_TRUE(keystone.log().empty()) << "a chosen region is not looked up again";
  }

  // Stop while the regions are listed: no question, the address as typed, the error field empty, and
  // the abandoned lister frees itself.
  openDialog();
  m_regionsAsked.clear();
  ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), 9));
  click("ok");
  click("enterCredentialSecured");
  fill(address, keystone.port(), "tester", "testing");
  state().m_enterCredentialError.setText("an old failure");
  ui::Application& app = f.m_app;
  const int64_t window = m_owner->window()->objectId();
  const int64_t stop = state().m_stop.control()->objectId();
  auto gate = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = gate->get_future().share();
  std::future<void> freed;
  {
    auto sentinel = std::make_shared<SFreed>();
    freed = sentinel->freed.get_future();
    state().m_onWorkerRun = [sentinel, opened, window, stop, &app] {
      app.postEvent(ui::Event{ui::EEventType::leftMouseDown, window, stop, std::string(), -1, 0});
      opened.wait();
    };
  }
  EXPECT_FALSE(state().ensureRegion());
  state().m_onWorkerRun = nullptr;
  EXPECT_TRUE(m_regionsAsked.empty());
  EXPECT_EQ(str(state().m_enterCredentialValidAddress), address);
  EXPECT_EQ(str(state().m_enterCredentialError.text()), "");
  gate->set_value();
  EXPECT_EQ(freed.wait_for(60s), std::future_status::ready) << "the abandoned lister was not freed";
}

// The browser sign-in against the Dropbox and Google stand-ins, the browser played by the test (the
// redirect sent to the loopback listener with the consent page's state): signed in, the credentials page
// holds the account and the token; a refused consent shows the reason with the support panel; Stop
// leaves the page with no text, and the abandoned worker's wait ends with "stopped by user".
TEST_F(SetupServerOkTest, BrowserSignInSignedInRefusedOrStopped) {
  const struct {
    const char* standIn;
    int kindRow;             // the row of the kinds list
    const char* tokenStart;  // what the credentials page's token starts with
  } providers[] = {{"dropbox", 3, "tok"}, {"google", 2, "rt"}};
  const testsupport::STestCertificates& authority = testsupport::testCertificates();
  if (!authority.ok) GTEST_SKIP() << "no test authority";
  const std::string certificates = str(rootCertificatesPath());
  std::filesystem::create_directories(std::filesystem::path(certificates).parent_path());
  ASSERT_TRUE(testsupport::writeFileBytes(
      certificates, std::string(builtInRootCertificates(), builtInRootCertificatesSize()) + authority.caPem));
  ASSERT_EQ(chmod(certificates.c_str(), 0644), 0);
  // The sockets' set-up loaded the trusted certificates once for the process, before this file was
  // written: the test authority joins them now.
  EErrorCode trust;
  loadRootCertificates(tlsContext(), trust);
  ASSERT_TRUE(trust.isSuccess()) << trust.m_message.c_str();
  setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);
  // The opener's end is waited for on the process's clock, not the dialog's virtual one.
  platform::CTimeSource* virtualClock = platform::setProcessTime(nullptr);
  testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + "exit 0\n");

  const struct {
    const char* what;
    const char* query;  // the redirect's query, STATE replaced; empty: Stop instead
    bool signedIn;
    const char* error;  // the start of m_oauth2Error
  } rows[] = {
      {"signed in", "code=code1&state=STATE", true, ""},
      {"consent refused", "error=access_denied&state=STATE", false, "cannot do oauth2, wrong request"},
      {"stopped", "", false, ""},
  };
  ui::Application& app = f.m_app;
  for (const auto& provider : providers) {
    SCOPED_TRACE(provider.standIn);
    testsupport::CCloudStandIn standIn(provider.standIn);
    std::string reason;
    if (!standIn.start(reason)) GTEST_SKIP() << reason;
    if (std::string(provider.standIn) == "dropbox") {
      ASSERT_TRUE(testsupport::writeDropboxSettings(standIn.hostPort(0), standIn.hostPort(1)));
      ASSERT_TRUE(standIn.setState(R"({"tokens": ["tok1"]})"));
    } else {
      ASSERT_TRUE(testsupport::writeGoogleSettings(standIn.hostPort(0)));
    }
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      openDialog();
      ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), provider.kindRow));
      click("ok");
      ASSERT_EQ(state().currentMode(), kSetupModeSignIn);
      std::thread browser;
      const std::string query = row.query;
      const int64_t window = m_owner->window()->objectId();
      const int64_t stop = state().m_stop.control()->objectId();
      std::future<void> freed;
      auto sentinel = std::make_shared<SFreed>();
      freed = sentinel->freed.get_future();
      state().m_onWorkerRun = [&, sentinel, query, window, stop] {
        if (query.empty()) {
          app.postEvent(ui::Event{ui::EEventType::leftMouseDown, window, stop, std::string(), -1, 0});
          return;
        }
        // The opener ran before the wait: its argument is the consent page with the state to send back.
        const std::vector<std::string> args = opener.recordedArguments();
        const std::string consent = args.empty() ? std::string() : args.back();
        std::string target = "/?" + query;
        target.replace(target.find("STATE"), 5, consent.substr(consent.rfind("&state=") + 7));
        browser = std::thread([target] { cloudtest::playBrowser("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
      };
      sentinel.reset();
      click("oauth2Button");
      state().m_onWorkerRun = nullptr;
      if (browser.joinable()) browser.join();
      // Also a stopped worker ends its wait for the browser, and frees itself.
      EXPECT_EQ(freed.wait_for(60s), std::future_status::ready);
      const std::string error = str(state().m_oauth2Error.text());
      EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
      if (!*row.error) {
        EXPECT_EQ(error, "");
      }
      if (row.signedIn) {
        EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
        EXPECT_EQ(str(state().m_enterCredentialUsername.text()), "user@example.org");
        EXPECT_EQ(str(state().m_enterCredentialPassword.text()).rfind(provider.tokenStart, 0), 0u);
        EXPECT_FALSE(state().m_askEnabled);
      } else {
        EXPECT_EQ(state().currentMode(), kSetupModeSignIn);
        EXPECT_EQ(state().m_askEnabled, *row.error != '\0');
      }
    }
  }

  // The worker itself, stopped while it waits for the browser: "stopped by user", level 2.
  COAuth2Thread signIn;
  signIn.m_protocolIndex = 3;
  TString consent, message;
  ASSERT_TRUE(signIn.requestConsent(consent, message)) << message.c_str();
  signIn.m_stopConsent = true;
  signIn.run();
  EXPECT_FALSE(signIn.m_ok);
  EXPECT_EQ(str(signIn.m_error), "stopped by user");
  EErrorCode status;
  EXPECT_TRUE(signIn.checkStop(status));
  EXPECT_EQ(status.m_level, 2);
  platform::setProcessTime(virtualClock);
  unsetenv("TESSALY_PORT_3534");
}

}  // namespace
