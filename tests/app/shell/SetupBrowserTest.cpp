// The set-up dialog's remote-folder browser on its real layout under the test driver, against OpenSSH's
// sshd on 127.0.0.1 logging in the test's system account: the browse button opens the server's folders
// with the address's folder selected and checked; rows are told apart by kind; a newer selection
// supersedes an older check; the new-folder sheet makes a folder on the server and selects it, while
// Cancel and names that would leave the parent make nothing; a wrong password and a server gone away
// show their failure where the person looks. HOME and TESSALY_ROOT are redirected.
#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/storagekinds.h"
#include "app/shell/CFPStorageListTree.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Layout.h"
#include "app/ui/TableView.h"
#include "app/ui/Window.h"
#include "filesystem/createFileSystem.h"
#include "foundation/timeutil.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SshServer.h"
#include "tests/support/SystemAccount.h"
#include "tests/support/TempFolder.h"

namespace {

using shelltest::text;

// The dialog with its folder checks' verdicts written down as they arrive.
class CRecordingDialog : public SetBackupFolderDelegate {
 public:
  void folderInfo(const TString& message, bool ok) override {
    m_verdicts.push_back(text(message));
    SetBackupFolderDelegate::folderInfo(message, ok);
  }
  std::vector<std::string> m_verdicts;
};

// Gives the tree at `path` to the server login account, as if it had made it over the server.
void giveToAccount(const std::string& path) {
  const passwd* account = getpwnam(testsupport::serverLoginAccount().name().c_str());
  ASSERT_NE(account, nullptr);
  ASSERT_EQ(lchown(path.c_str(), account->pw_uid, account->pw_gid), 0) << path;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    ASSERT_EQ(lchown(entry.path().c_str(), account->pw_uid, account->pw_gid), 0) << entry.path();
}

class SetupBrowserTest : public ::testing::Test, public ISetBackupFolderOwner {
 protected:
  void SetUp() override {
    testsupport::CSystemAccount& account = testsupport::serverLoginAccount();
    if (!account.ok()) GTEST_SKIP() << account.why();
    if (testsupport::CSshServer::program().empty()) GTEST_SKIP() << "sshd is not installed";
    EErrorCode status;
    registerStorageKinds(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The server's folder: a folder with one below it, a file, a link to each, and a folder whose name
    // holds markup, quotes and a line break.
    m_path = testsupport::newServerLoginFolder("browse");
    ASSERT_FALSE(m_path.empty());
    std::filesystem::create_directories(m_path + "/inner/deep");
    ASSERT_TRUE(testsupport::writeFileBytes(m_path + "/notes.txt", "a file"));
    std::filesystem::create_directory_symlink("inner", m_path + "/tofolder");
    std::filesystem::create_symlink("notes.txt", m_path + "/tofile");
    std::filesystem::create_directory(m_path + "/" + kMarkup);
    giveToAccount(m_path);
    std::string reason;
    ASSERT_TRUE(m_ssh.start(reason)) << reason;
    m_root = "ssh://127.0.0.1:" + std::to_string(m_ssh.port());
  }
  void TearDown() override {
    if (m_owner) releaseNibsOfOwner(m_owner.get());
    for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
      registerFileSystemFactory(scheme, nullptr);
  }

  // ISetBackupFolderOwner: no drives, no regions.
  void updateUsb(std::vector<TString>& volumes) override { volumes.clear(); }
  TString askRegion(const std::vector<TString>&) override { return TString(); }

  // A fresh dialog on the credentials page of an SSH server, filled with the address (this test's
  // folder, or `path`), the server's port and the login; then the browse button.
  void browse(const std::string& password, const std::string& path = std::string()) {
    if (m_owner) releaseNibsOfOwner(m_owner.get());
    m_owner = std::make_shared<CRecordingDialog>();
    ASSERT_TRUE(loadNibNamed("backup", m_owner.get(), nullptr));
    m_owner->window()->makeKeyAndOrderFront();
    m_owner->setSelectMode(true, false);
    state().m_powner = this;
    ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), 5));
    click("ok");
    ASSERT_EQ(state().currentMode(), kSetupModeCredentials);
    ASSERT_FALSE(view("browseManually")->isHidden());
    ASSERT_TRUE(f.m_driver.type(view("enterCredentialAddress"), "ssh://127.0.0.1" + (path.empty() ? m_path : path)));
    click("enterCredentialDifferentPort");
    state().m_enterCredentialPort.setNumber(m_ssh.port());
    ASSERT_TRUE(f.m_driver.type(view("enterCredentialUsername"), testsupport::serverLoginAccount().name()));
    state().m_enterCredentialPassword.setText(TString(password.c_str()));
    click("browseManually");
  }
  CSetBackupFolderDelegate& state() { return m_owner->m_delegate; }
  CFPStorageListTree* tree() { return state().m_pfpStorageListTree.get(); }
  ui::View* view(const char* id) { return m_owner->window()->findViewWithIdentifier(id); }
  ui::OutlineView& outline() { return *dynamic_cast<ui::OutlineView*>(view("selectManuallyOutlineView")); }
  void click(const char* id) {
    ASSERT_NE(view(id), nullptr) << id;
    EXPECT_TRUE(f.m_driver.click(view(id))) << id;
  }
  bool turnUntil(const std::function<bool()>& done) { return shelltest::runUntil(f.m_app, done, 120); }
  // Turns the loop until `count` verdicts came and both workers are idle.
  bool verdicts(size_t count) {
    return turnUntil([&] {
      return m_owner->m_verdicts.size() >= count && tree() && idle(tree()->m_checkWorker) && idle(tree()->m_listWorker);
    });
  }
  static bool idle(CGuiWorker& worker) { return worker.pendingCount() == 0 && worker.runningCount() == 0; }
  // The verdicts so far, one a line, and the selected row: what a failed expectation saw.
  std::string seen() {
    std::string all = "selected \"" + (m_owner && tree() ? selectedTitle() : std::string()) + "\", verdicts:";
    if (m_owner)
      for (const std::string& verdict : m_owner->m_verdicts) all += "\n  " + verdict;
    return all;
  }

  // What a row shows: its title (name column) and kind (type column).
  std::string title(int32_t row) {
    return m_owner->objectValue(outline(), *state().m_selectManuallyOutlineViewNameColumn.control(), outline().itemAtRow(row));
  }
  std::string kind(int32_t row) {
    return m_owner->objectValue(outline(), *state().m_selectManuallyOutlineViewTypeColumn.control(), outline().itemAtRow(row));
  }
  int32_t rowTitled(const std::string& name) {
    for (int32_t row = 0; row < outline().numberOfRows(); ++row)
      if (title(row) == name) return row;
    return -1;
  }
  std::string selectedTitle() { return outline().selectedRow() < 0 ? std::string() : title(outline().selectedRow()); }
  // Expands the row and waits for its listing.
  void expandRow(const std::string& name) {
    const int32_t row = rowTitled(name);
    ASSERT_GE(row, 0) << name;
    f.m_driver.expand(&outline(), row, true);
    ASSERT_TRUE(turnUntil([&] { return rowTitled("loading...") < 0 && idle(tree()->m_listWorker); })) << name;
  }
  // Runs the new-folder sheet with `name` typed and `button` ("ok" or "cancel") pressed; with `box`,
  // the box "Cannot create folder" that then comes is answered and its caption and text kept there.
  void newFolder(const std::string& name, const char* button, std::vector<std::string>* box = nullptr) {
    f.m_driver.onModal([this, name, button](ui::Window& sheet) {
      EXPECT_EQ(sheet.sheetParent(), m_owner->window());
      EXPECT_TRUE(f.m_driver.type(ui::TestDriver::find(sheet, "name"), name));
      EXPECT_TRUE(f.m_driver.click(ui::TestDriver::find(sheet, button)));
    });
    if (box) f.m_driver.expectAlert("Cannot create folder", 1, box);
    click("newFolder");
    if (!box) {
      EXPECT_EQ(f.m_driver.pendingHandlers(), 0u);
    }
  }
  std::string folderCheck(const std::string& path) { return "You may use folder " + m_root + path + " as backup storage. Press \"Next\" to continue."; }

  static constexpr const char* kMarkup = "<b>\"Q's\" & co\nline 2";
  testsupport::CRedirectedSystem m_redirect;
  uitest::SUiFixture f;
  testsupport::CSshServer m_ssh;
  std::string m_path, m_root;
  std::shared_ptr<CRecordingDialog> m_owner;
};

// The browse button builds the tree for the address and opens its page: the address's folder is
// selected and checked, OK then enabled. Its rows: folders, the link to a folder and the markup name
// selectable, the file and the link to a file not, each kind in words (the markup name's check refuses
// it: a line break cannot be in a storage's location); a newer selection's verdict is the only one
// shown; the checked address carries the port only with its box on.
TEST_F(SetupBrowserTest, TheBrowseButtonOpensTheServersFoldersAndChecksTheSelectedOne) {
  ASSERT_NO_FATAL_FAILURE(browse(testsupport::serverLoginAccount().password()));
  ASSERT_EQ(state().currentMode(), kSetupModeBrowse);
  ASSERT_NE(tree(), nullptr);
  EXPECT_EQ(text(tree()->m_fileSystem.m_rootPath), m_root);
  ASSERT_TRUE(verdicts(1)) << seen();
  const std::string name = m_path.substr(m_path.rfind('/') + 1);
  EXPECT_EQ(selectedTitle(), name);
  EXPECT_EQ(title(0), m_root);
  EXPECT_EQ(m_owner->m_verdicts, std::vector<std::string>{folderCheck(m_path)});
  EXPECT_EQ(text(state().m_selectManuallyStatus.text()), folderCheck(m_path));
  EXPECT_EQ(text(state().m_pathInsideServer.text()), m_root + m_path);
  EXPECT_EQ(text(state().m_enterCredentialAddress.text()), "ssh://127.0.0.1" + m_path);
  EXPECT_TRUE(state().m_ok.isEnabled());
  EXPECT_TRUE(state().m_newFolder.isEnabled());
  EXPECT_FALSE(state().m_selectManuallyStatusImage.isHidden());

  ASSERT_NO_FATAL_FAILURE(expandRow(name));
  const struct {
    std::string title, kind;
    bool selectable;
  } rows[] = {
      {"inner", "Folder", true},
      {"notes.txt", text(sizeText(6)), false},
      {"tofolder", "link to \"inner\"", true},
      {"tofile", "Link to file", false},
      {kMarkup, "Folder", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    const int32_t at = rowTitled(row.title);
    ASSERT_GE(at, 0);
    EXPECT_EQ(kind(at), row.kind);
    EXPECT_EQ(m_owner->isItemExpandable(outline(), outline().itemAtRow(at)), row.selectable);
    const size_t before = m_owner->m_verdicts.size();
    f.m_driver.select(&outline(), at);
    if (!row.selectable) {
      EXPECT_NE(selectedTitle(), row.title);
      continue;
    }
    EXPECT_EQ(selectedTitle(), row.title);
    ASSERT_TRUE(verdicts(before + 1)) << seen();
    if (row.title != kMarkup) {
      EXPECT_EQ(m_owner->m_verdicts.back(), folderCheck(m_path + "/" + row.title));
      continue;
    }
    // A name with a line break cannot be a storage's location: the check says so, never "You may use".
    EXPECT_EQ(m_owner->m_verdicts.back().rfind("Cannot backup to folder " + m_root + m_path + "/" + kMarkup, 0), 0u)
        << m_owner->m_verdicts.back();
    EXPECT_NE(m_owner->m_verdicts.back().find("control character"), std::string::npos) << m_owner->m_verdicts.back();
    EXPECT_FALSE(state().m_ok.isEnabled());
  }

  // Two selections at once: the second's verdict comes last. The first check is superseded: its verdict
  // comes only when it had already ended before the second selection, never after the second's.
  size_t before = m_owner->m_verdicts.size();
  f.m_driver.select(&outline(), rowTitled("inner"));
  f.m_driver.select(&outline(), rowTitled("tofolder"));
  ASSERT_TRUE(verdicts(before + 1)) << seen();
  ASSERT_LE(m_owner->m_verdicts.size(), before + 2) << seen();
  if (m_owner->m_verdicts.size() == before + 2) {
    EXPECT_EQ(m_owner->m_verdicts[before], folderCheck(m_path + "/inner"));
  }
  EXPECT_EQ(m_owner->m_verdicts.back(), folderCheck(m_path + "/tofolder"));

  // The port box off (it is on the credentials page; its state is what the check reads): the check
  // goes to the address without the port the field still holds.
  state().m_enterCredentialDifferentPort.setState(0);
  before = m_owner->m_verdicts.size();
  f.m_driver.select(&outline(), rowTitled("inner"));
  ASSERT_TRUE(verdicts(before + 1)) << seen();
  EXPECT_NE(m_owner->m_verdicts.back().find("ssh://127.0.0.1" + m_path + "/inner"), std::string::npos)
      << m_owner->m_verdicts.back();
  EXPECT_EQ(m_owner->m_verdicts.back().find("127.0.0.1:" + std::to_string(m_ssh.port())), std::string::npos)
      << m_owner->m_verdicts.back();

  // Back while a check runs leaves the page and ends the tree; the check's verdict never shows. The
  // server is held still from before the selection of a folder not checked before until after Back,
  // so the check (on a login kept from an earlier check, or a new one) is surely still waiting for it
  // when Back is pressed. The browse button builds a fresh tree for the address the selection left,
  // whose verdict is the only one that comes.
  state().m_enterCredentialDifferentPort.setState(1);
  ASSERT_NO_FATAL_FAILURE(expandRow("inner"));
  before = m_owner->m_verdicts.size();
  {
    const testsupport::CSshServer::CHold held(m_ssh);
    ASSERT_FALSE(held.held().empty());
    f.m_driver.select(&outline(), rowTitled("deep"));
    ASSERT_EQ(tree()->m_checkWorker.pendingCount() + tree()->m_checkWorker.runningCount(), 1u);
    click("cancel");
    EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
    EXPECT_EQ(tree(), nullptr);
  }
  EXPECT_EQ(m_owner->m_verdicts.size(), before) << seen();
  click("browseManually");
  EXPECT_EQ(state().currentMode(), kSetupModeBrowse);
  ASSERT_NE(tree(), nullptr);
  ASSERT_TRUE(verdicts(before + 1)) << seen();
  EXPECT_EQ(m_owner->m_verdicts.size(), before + 1) << seen();
  EXPECT_EQ(selectedTitle(), "deep");
  EXPECT_EQ(m_owner->m_verdicts.back(), folderCheck(m_path + "/inner/deep"));
  EXPECT_TRUE(f.m_driver.failures().empty()) << f.m_driver.failures().front();
}

// The new-folder sheet: a name makes the folder on the server below the selected one, the folder then
// selected and checked; Cancel makes nothing; a name with "/" or "." segments is refused with its
// reason and nothing is made.
TEST_F(SetupBrowserTest, TheNewFolderSheetMakesTheFolderOnTheServerAndSelectsIt) {
  ASSERT_NO_FATAL_FAILURE(browse(testsupport::serverLoginAccount().password()));
  ASSERT_TRUE(verdicts(1)) << seen();
  ASSERT_NO_FATAL_FAILURE(expandRow(m_path.substr(m_path.rfind('/') + 1)));
  f.m_driver.select(&outline(), rowTitled("inner"));
  ASSERT_TRUE(verdicts(2)) << seen();

  newFolder("made \"here\"", "ok");
  ASSERT_TRUE(turnUntil([&] { return selectedTitle() == "made \"here\"" && m_owner->m_verdicts.size() == 3; }))
      << selectedTitle();
  EXPECT_TRUE(std::filesystem::is_directory(m_path + "/inner/made \"here\""));
  struct stat info;
  ASSERT_EQ(stat((m_path + "/inner/made \"here\"").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, getpwnam(testsupport::serverLoginAccount().name().c_str())->pw_uid);
  EXPECT_EQ(m_owner->m_verdicts.back(), folderCheck(m_path + "/inner/made \"here\""));
  EXPECT_EQ(outline().levelForItem(outline().itemAtRow(outline().selectedRow())),
            outline().levelForItem(outline().itemAtRow(rowTitled("inner"))) + 1);

  // Cancel, and names that would leave the parent: nothing is made.
  f.m_driver.select(&outline(), rowTitled("inner"));
  ASSERT_TRUE(verdicts(4)) << seen();
  const auto listing = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_path)) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = listing();
  newFolder("never", "cancel");
  for (const char* name : {"a/b", "..", ".", "../escape"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> seen;
    newFolder(name, "ok", &seen);
    ASSERT_TRUE(turnUntil([&] { return seen.size() == 2 && idle(tree()->m_listWorker); }));
    EXPECT_EQ(seen[1], std::string("cannot create folder, the name ") + name + " is not allowed");
  }
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(selectedTitle(), "inner");
  EXPECT_TRUE(f.m_driver.failures().empty()) << f.m_driver.failures().front();
}

// A wrong password: the server row says why and so does the verdict, OK stays off. A server gone
// away under an open page: a folder then expanded, checked or made in reports the failure.
TEST_F(SetupBrowserTest, AWrongPasswordAndAVanishedServerShowTheirFailure) {
  ASSERT_NO_FATAL_FAILURE(browse("not the password"));
  ASSERT_TRUE(verdicts(1)) << seen();
  EXPECT_EQ(outline().numberOfRows(), 1);
  EXPECT_EQ(kind(0), "");
  EXPECT_EQ(m_owner->m_verdicts.back(), title(0));
  EXPECT_EQ(title(0), "error: Wrong username, password or private/public key pair");
  EXPECT_FALSE(state().m_ok.isEnabled());
  EXPECT_FALSE(state().m_selectManuallyStatus.isHidden());
  EXPECT_TRUE(state().m_selectManuallyStatusProgress.isHidden());
  EXPECT_EQ(text(state().m_rememberError), title(0));

  ASSERT_NO_FATAL_FAILURE(browse(testsupport::serverLoginAccount().password()));
  ASSERT_TRUE(verdicts(1)) << seen();
  ASSERT_NO_FATAL_FAILURE(expandRow(m_path.substr(m_path.rfind('/') + 1)));
  const std::vector<pid_t> sessions = m_ssh.sessionProcesses();
  m_ssh.stop();
  for (const pid_t session : sessions) kill(session, SIGKILL);

  ASSERT_NO_FATAL_FAILURE(expandRow("inner"));
  const int32_t inner = rowTitled("inner");
  ASSERT_GE(inner, 0);
  ASSERT_GT(outline().numberOfRows(), inner + 1);
  EXPECT_EQ(title(inner + 1).rfind("error: ", 0), 0u) << title(inner + 1);
  EXPECT_NE(title(inner + 1).find("Connection refused"), std::string::npos) << title(inner + 1);

  f.m_driver.select(&outline(), rowTitled("tofolder"));
  ASSERT_TRUE(verdicts(2)) << seen();
  EXPECT_EQ(m_owner->m_verdicts.back().rfind("Cannot backup to folder " + m_root + m_path + "/tofolder, reason:", 0), 0u)
      << m_owner->m_verdicts.back();
  EXPECT_FALSE(state().m_ok.isEnabled());

  std::vector<std::string> seen;
  newFolder("new", "ok", &seen);
  ASSERT_TRUE(turnUntil([&] { return seen.size() == 2 && idle(tree()->m_listWorker); }));
  EXPECT_NE(seen[1].find("Connection refused"), std::string::npos) << seen[1];
  EXPECT_FALSE(std::filesystem::exists(m_path + "/tofolder/new"));
  EXPECT_TRUE(f.m_driver.failures().empty()) << f.m_driver.failures().front();
}

}  // namespace
