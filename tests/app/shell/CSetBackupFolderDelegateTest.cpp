// The storage set-up dialog's state on its real layout ("backup") under the test driver: the pages'
// tabs, titles and defaults, what Back keeps and where it leads, the support panel and the browse
// page's window sizes, the drive list, the OK rules of typed locations, and the sign-in up to the
// browser (the page opener a stand-in script).
#include "app/shell/CSetBackupFolderDelegate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/services/storagekinds.h"
#include "app/shell/SelectBackupFolderHolder.h"
#include "app/shell/SetBackupFolderDelegate.h"
#include "app/shell/storagekindlist.h"
#include "app/ui/Layout.h"
#include "app/ui/resources.h"
#include "filesystem/createFileSystem.h"
#include "platform/timesource.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/FakeTool.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TStringPrinter.h"
#include "tests/support/TempFolder.h"

namespace {

using storagekindlist::protocolDefaultPort;
using storagekindlist::protocolDefaultUrl;

// The dialog loaded with its controller, on screen, on the kinds page.
class SetupDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_owner = std::make_shared<SetBackupFolderDelegate>();
    m_owner->m_listVolumes = [this] { return m_volumes; };
    EErrorCode status;
    ASSERT_TRUE(loadNibNamed("backup", m_owner.get(), nullptr, status)) << status.m_message.c_str();
    ASSERT_NE(m_owner->window(), nullptr);
    window().makeKeyAndOrderFront();
    m_start = window().frame();
  }
  void TearDown() override { releaseNibsOfOwner(m_owner.get()); }

  ui::Window& window() { return *m_owner->window(); }
  CSetBackupFolderDelegate& state() { return m_owner->m_delegate; }
  // A view of the page shown (views of other pages are not in the window).
  ui::View* view(const char* id) { return window().findViewWithIdentifier(id); }
  ui::TextField* field(const char* id) { return dynamic_cast<ui::TextField*>(view(id)); }
  ui::Button* button(const char* id) { return dynamic_cast<ui::Button*>(view(id)); }
  void type(const char* id, const std::string& text) {
    ASSERT_NE(view(id), nullptr) << id;
    EXPECT_TRUE(f.m_driver.type(view(id), text)) << id;
  }
  void click(const char* id) {
    ASSERT_NE(view(id), nullptr) << id;
    EXPECT_TRUE(f.m_driver.click(view(id))) << id;
  }
  // The kind chosen in the kinds list, then the page the way OK leads to it.
  void choose(int32_t kind, int32_t mode) {
    ASSERT_EQ(state().currentMode(), kSetupModeKinds);
    ASSERT_TRUE(f.m_driver.select(view("selectProtocol"), kind));
    ASSERT_EQ(state().m_protocolIndex, kind);
    state().setMode(mode, false);
  }
  bool okEnabled() { return state().m_ok.isEnabled(); }
  int32_t tab() { return state().m_tabVew.selectedPage(); }
  // How many times the support panel is in the window.
  int32_t panels() {
    int32_t count = 0;
    for (const auto& subview : window().contentView()->subviews())
      if (subview.get() == state().m_askSupport.control()) ++count;
    return count;
  }

  uitest::SUiFixture f;
  std::vector<TString> m_volumes;
  std::shared_ptr<SetBackupFolderDelegate> m_owner;
  ui::Rect m_start;
};

TEST_F(SetupDialogTest, EveryModeShowsItsTabAndButtonTitles) {
  EXPECT_EQ(state().currentMode(), kSetupModeKinds);
  EXPECT_EQ(tab(), 3);
  EXPECT_EQ(state().m_selectProtocol.numberOfRows(), 13);
  const struct {
    int32_t mode;
    int32_t tab;
    const char* ok;
    const char* cancel;
    bool browseManually;  // for a server kind (FTP)
  } rows[] = {
      {1, 10, "Next", "Back", false},         {9, 1, "Add storage", "Back", false}, {8, 2, "Add storage", "Back", false},
      {4, 3, "Next", "Cancel", false},        {5, 4, "Next", "Back", true},        {6, 5, "Next", "Back", true},
      {7, 6, "Next", "Back", false},          {10, 7, "Next", "Back", false},      {11, 8, "Next", "Back", false},
      {12, 9, "Next", "Back", false},         {13, 11, "Next", "Back", false},     {14, 12, "Next", "Back", false},
  };
  state().m_protocolIndex = 6;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    state().setMode(row.mode, false);
    EXPECT_EQ(state().currentMode(), row.mode);
    EXPECT_EQ(tab(), row.tab);
    EXPECT_EQ(state().m_ok.control()->title(), row.ok);
    EXPECT_EQ(state().m_cancel.control()->title(), row.cancel);
    EXPECT_EQ(state().m_browseManually.isHidden(), !row.browseManually);
    EXPECT_EQ(state().m_newFolder.isHidden(), row.mode != kSetupModeBrowse);
  }
  // A person cannot turn the pages by their tabs.
  f.m_driver.select(view("tabView"), 6);
  EXPECT_EQ(tab(), 12);
  // No page has the modes 2 and 3: the mode is kept, the page stays.
  state().setMode(3, false);
  EXPECT_EQ(state().currentMode(), 3);
  EXPECT_EQ(tab(), 12);
}

// What the credentials page of each kind that uses it shows after a reset.
TEST_F(SetupDialogTest, TheCredentialsPageResetsToEachKindsDefaults) {
  const struct {
    int32_t kind;
    const char* userLabel;
    const char* passwordLabel;
    bool secured;  // the secured box shown
    bool key;      // the private-key box shown
    bool signUp;
  } rows[] = {
      {2, "Username:", "Password:", false, false, false},    {3, "Username:", "Password:", false, false, false},
      {5, "Username:", "Password:", false, true, false},     {6, "Username:", "Password:", false, false, false},
      {7, "Username:", "Password:", true, false, false},     {8, "Project Id:", "Password:", false, false, false},
      {9, "Username:", "Password:", true, false, false},     {10, "Username:", "API key:", false, false, true},
      {11, "Username:", "Key:", false, false, true},         {12, "Username:", "Password:", false, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    state().setMode(kSetupModeKinds, false);
    choose(row.kind, kSetupModeCredentials);
    EXPECT_EQ(field("enterCredentialUsernameLabel")->stringValue(), row.userLabel);
    EXPECT_EQ(field("enterCredentialPasswordLabel")->stringValue(), row.passwordLabel);
    EXPECT_EQ(button("enterCredentialSecured")->isHidden(), !row.secured);
    EXPECT_EQ(button("enterCredentialSecured")->state(), 1);
    EXPECT_EQ(button("usePrivateKey")->isHidden(), !row.key);
    EXPECT_EQ(button("usePrivateKey")->state(), 0);
    EXPECT_EQ(button("signup")->isHidden(), !row.signUp);
    EXPECT_EQ(state().m_enterCredentialAddress.text(), protocolDefaultUrl(row.kind, true));
    EXPECT_EQ(state().m_enterCredentialValidAddress, protocolDefaultUrl(row.kind, true));
    EXPECT_EQ(state().m_enterCredentialPort.number(), protocolDefaultPort(row.kind));
    EXPECT_FALSE(field("enterCredentialPort")->isEnabled());
    EXPECT_EQ(button("enterCredentialDifferentPort")->state(), 0);
    EXPECT_FALSE(field("enterCredentialPassword")->isHidden());
    EXPECT_TRUE(field("enterCredentialKey")->isHidden());
    EXPECT_TRUE(button("privateKeyBrowse")->isHidden());
    EXPECT_EQ(dynamic_cast<ui::ImageView*>(view("enterCredentialImage"))->imageName(),
              storagekindlist::protocolIcon(row.kind).c_str());
    EXPECT_EQ(field("enterCredentialLabel")->stringValue(), storagekindlist::protocolDescription(row.kind).c_str());
    EXPECT_FALSE(state().m_browseManually.isHidden());
    // The secrets of this page and the share page are masked: the window page never gets them.
    EXPECT_TRUE(field("enterCredentialPassword")->isSecure());
  }
  // Every kind's picture is one of the program's images, so the page draws it.
  for (int32_t kind = 0; kind < storagekindlist::kStorageKindCount; ++kind)
    EXPECT_NE(ui::bundledImage(storagekindlist::protocolIcon(kind).c_str()), nullptr) << kind;
  for (CGuiSecureTextField* secret : {&state().m_storagePassword, &state().m_encryptionPassword,
                                      &state().m_verifyEncryptionPassword, &state().m_checkEncryptionPassword})
    EXPECT_TRUE(secret->control()->isSecure());
}

// Back brings a page back as it was left; coming from the kinds page shows it anew.
TEST_F(SetupDialogTest, APageShownAnewResetsUnlessBackBroughtIt) {
  choose(7, kSetupModeCredentials);
  EXPECT_EQ(state().m_enterCredentialAddress.text(), "https://");
  type("enterCredentialAddress", "https://dav.example/remote");
  type("enterCredentialUsername", "me");
  type("enterCredentialPassword", "webdav secret");
  click("enterCredentialDifferentPort");
  ASSERT_TRUE(field("enterCredentialPort")->isEnabled());
  type("enterCredentialPort", "8443");
  click("enterCredentialSecured");  // off: the address takes the plain scheme
  EXPECT_EQ(state().m_enterCredentialAddress.text(), "http://dav.example/remote");

  state().setMode(kSetupModeFoundStorages, false);  // as OK leads on
  state().back();
  EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
  EXPECT_EQ(state().m_enterCredentialAddress.text(), "http://dav.example/remote");
  EXPECT_EQ(state().m_enterCredentialUsername.text(), "me");
  EXPECT_EQ(state().m_enterCredentialPort.number(), 8443);
  EXPECT_EQ(button("enterCredentialDifferentPort")->state(), 1);
  TString url, user, password;
  state().currentLocation(url, user, password);
  EXPECT_EQ(url, "http://dav.example:8443/remote");
  EXPECT_EQ(user, "me");
  EXPECT_EQ(password, "webdav secret");

  state().back();
  EXPECT_EQ(state().currentMode(), kSetupModeKinds);
  choose(7, kSetupModeCredentials);
  EXPECT_EQ(state().m_enterCredentialAddress.text(), "https://");
  EXPECT_EQ(state().m_enterCredentialUsername.text(), "");
  EXPECT_EQ(state().m_enterCredentialPassword.text(), "");
  EXPECT_EQ(state().m_enterCredentialPort.number(), 443);
  EXPECT_FALSE(field("enterCredentialPort")->isEnabled());
  EXPECT_EQ(button("enterCredentialSecured")->state(), 1);
  EXPECT_FALSE(button("enterCredentialSecured")->isHidden());
  EXPECT_TRUE(state().m_secured);

  // The local-folder page likewise: Back from the next page keeps the path and its OK.
  testsupport::CTempFolder folder;
  state().back();
  choose(0, kSetupModeLocalFolder);
  type("localFolderPath", folder.path());
  ASSERT_TRUE(okEnabled());
  state().setMode(kSetupModeNewStorage, false);
  state().back();
  EXPECT_EQ(state().currentMode(), kSetupModeLocalFolder);
  EXPECT_EQ(state().m_localFolderPath.text(), folder.path().c_str());
  EXPECT_TRUE(okEnabled());
  state().setMode(kSetupModeLocalFolder, false);
  EXPECT_EQ(state().m_localFolderPath.text(), "");
  EXPECT_FALSE(okEnabled());
}

TEST_F(SetupDialogTest, BackLeadsToThePreviousPageOfTheKind) {
  const struct {
    int32_t mode;
    int32_t kind;
    bool verifyDirect;
    int32_t previous;
  } rows[] = {
      {1, 4, false, 4},   {11, 0, false, 4},  {12, 1, false, 4},  {14, 2, false, 4},  {5, 2, false, 14},
      {5, 3, false, 14},  {5, 8, false, 14},  {5, 6, false, 4},   {5, 10, false, 4},  {6, 6, false, 5},
      {7, 5, false, 5},   {8, 4, false, 1},   {8, 1, false, 12},  {8, 0, false, 11},  {8, 6, true, 5},
      {8, 6, false, 6},   {9, 4, false, 1},   {9, 1, false, 12},  {9, 0, false, 11},  {9, 7, false, 10},
      {13, 4, false, 1},  {13, 0, false, 11}, {13, 9, true, 10},  {10, 6, false, 6},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << ", kind " << row.kind);
    state().m_protocolIndex = row.kind;
    state().m_verifyPasswordDirect = row.verifyDirect;
    state().setMode(row.mode, false);
    state().back();
    EXPECT_EQ(state().currentMode(), row.previous);
  }
}

TEST_F(SetupDialogTest, BackOnTheKindsPageClosesTheDialog) {
  testsupport::CTempFolder folder;
  state().m_storageAlreadyAdded = true;
  state().m_alreadyAddedUrl = "ftp://host/backups";
  state().setMode(kSetupModeShare, false);
  state().back();
  // The kinds page forgets a location found registered already.
  EXPECT_FALSE(state().m_storageAlreadyAdded);
  EXPECT_EQ(state().m_alreadyAddedUrl, "");
  state().offerSupport("ftp://host", "cannot connect");
  ASSERT_EQ(panels(), 1);

  int32_t handled = 0;
  f.m_driver.onModal([&](ui::Window& shown) {
    ++handled;
    EXPECT_EQ(&shown, &window());
    EXPECT_TRUE(f.m_driver.click(shown.findViewWithIdentifier("cancel")));
  });
  EXPECT_EQ(f.m_app.runModalForWindow(window()), ui::kModalResponseStop);
  EXPECT_EQ(handled, 1);
  EXPECT_TRUE(f.m_driver.failures().empty());
  // The panel went with it, the lists no longer ask the controller, Escape no longer means Back.
  EXPECT_EQ(panels(), 0);
  EXPECT_FALSE(state().m_askEnabled);
  EXPECT_EQ(window().frame().height, m_start.height);
  EXPECT_EQ(state().m_selectProtocol.control()->dataSource(), nullptr);
  EXPECT_EQ(state().m_usbTableView.control()->delegate(), nullptr);
  EXPECT_EQ(state().m_cancel.control()->keyEquivalent(), "");
}

TEST_F(SetupDialogTest, TheSupportPanelIsAddedOnceAndBackTakesItAway) {
  state().setMode(kSetupModeLocalFolder, false);
  const ui::Rect tabs = view("tabView")->frame();
  const double panelHeight = state().m_askSupport.control()->frame().height;
  ASSERT_GT(panelHeight, 0);

  state().offerSupport("/srv/backups", "cannot create folder");
  state().offerSupport("/srv/other", "permission denied");
  EXPECT_EQ(panels(), 1);
  EXPECT_TRUE(state().m_askEnabled);
  EXPECT_EQ(state().m_rememberProtocol, "/srv/other");
  EXPECT_EQ(state().m_rememberError, "permission denied");
  EXPECT_EQ(window().frame(), (ui::Rect{m_start.x, m_start.y, m_start.width, m_start.height + panelHeight}));
  EXPECT_EQ(state().m_askSupport.control()->frame(), (ui::Rect{0, 0, m_start.width, panelHeight}));
  EXPECT_FALSE(state().m_askSupport.control()->isHidden());
  EXPECT_EQ(view("tabView")->frame().y, tabs.y + panelHeight);

  state().back();
  EXPECT_EQ(panels(), 0);
  EXPECT_FALSE(state().m_askEnabled);
  EXPECT_EQ(window().frame(), m_start);
  EXPECT_EQ(view("tabView")->frame(), tabs);

  // Where support may not be offered, the failure is remembered and nothing is added.
  state().m_enableAskSupport = false;
  state().offerSupport("smb://nas/share", "cannot mount");
  EXPECT_EQ(panels(), 0);
  EXPECT_EQ(state().m_rememberError, "cannot mount");
  EXPECT_EQ(window().frame(), m_start);
}

TEST_F(SetupDialogTest, TheBrowsePageGrowsTheWindowOnceAndEveryOtherPageRestoresIt) {
  choose(6, kSetupModeCredentials);
  type("enterCredentialAddress", "ftp://user@host/backups");
  const double panelHeight = state().m_askSupport.control()->frame().height;
  const ui::Rect grown{m_start.x, m_start.y, m_start.width * 1.6, m_start.height * 1.4};
  auto near = [](const ui::Rect& a, const ui::Rect& b) {
    return std::abs(a.x - b.x) < 0.01 && std::abs(a.y - b.y) < 0.01 && std::abs(a.width - b.width) < 0.01 &&
           std::abs(a.height - b.height) < 0.01;
  };

  state().setMode(kSetupModeBrowse, false);
  EXPECT_TRUE(near(window().frame(), grown));
  EXPECT_FALSE(okEnabled());
  EXPECT_FALSE(state().m_newFolder.isHidden());
  EXPECT_FALSE(state().m_newFolder.isEnabled());
  EXPECT_EQ(state().m_pathInsideServer.text(), "ftp://host/backups");
  state().setMode(kSetupModeBrowse, false);  // the browser replaced: the window does not grow again
  EXPECT_TRUE(near(window().frame(), grown));
  EXPECT_EQ(window().minSize().width, window().maxSize().width);

  // Back with a support panel shown: the panel goes, then the former size comes back.
  state().offerSupport("ftp://host/backups", "cannot list folder");
  EXPECT_TRUE(near(window().frame(), ui::Rect{grown.x, grown.y, grown.width, grown.height + panelHeight}));
  state().back();
  EXPECT_EQ(state().currentMode(), kSetupModeCredentials);
  EXPECT_EQ(window().frame(), m_start);
  EXPECT_EQ(state().m_enterCredentialAddress.text(), "ftp://user@host/backups");

  // A panel shown on the browse page and still shown after is part of the size given back.
  state().setMode(kSetupModeBrowse, false);
  state().offerSupport("ftp://host/backups", "cannot list folder");
  state().setMode(kSetupModeFoundStorages, false);
  EXPECT_EQ(window().frame(), (ui::Rect{m_start.x, m_start.y, m_start.width, m_start.height + panelHeight}));
  EXPECT_EQ(panels(), 1);
  EXPECT_EQ(state().m_askSupport.control()->frame().y, 0);
}

// Typed locations under the driver: OK follows the share and local-folder rules, the credentials
// address keeps its scheme and never carries a login, a port counts only with its box on.
TEST_F(SetupDialogTest, TypedLocationsDecideOkAndTheUrl) {
  testsupport::CTempFolder folder;
  const struct {
    int32_t kind;
    int32_t mode;
    const char* field;
    std::string text;
    bool ok;
  } rows[] = {
      {0, kSetupModeLocalFolder, "localFolderPath", "/", false},
      {0, kSetupModeLocalFolder, "localFolderPath", "//x", false},
      {0, kSetupModeLocalFolder, "localFolderPath", "Backups", false},
      {0, kSetupModeLocalFolder, "localFolderPath", "", false},
      {0, kSetupModeLocalFolder, "localFolderPath", folder.path(), true},
      {0, kSetupModeLocalFolder, "localFolderPath", folder.sub("<b>\"it's\"</b>"), true},
      {4, kSetupModeShare, "storageAddress", "http://nas/backup", false},
      {4, kSetupModeShare, "storageAddress", "nas/backup", false},
      {4, kSetupModeShare, "storageAddress", "smb://nas/backup", true},
      {4, kSetupModeShare, "storageAddress", "afp://mac/share", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    state().setMode(kSetupModeKinds, false);
    choose(row.kind, row.mode);
    EXPECT_FALSE(okEnabled());
    type(row.field, row.text);
    EXPECT_EQ(okEnabled(), row.ok);
    EXPECT_EQ(field(row.field)->stringValue(), row.text);  // kept as typed, markup and quotes alike
  }
  // The share's login fields judge the address too.
  type("storageAddress", "http://nas/backup");
  type("storageUserName", "bob");
  EXPECT_FALSE(okEnabled());

  state().back();
  choose(6, kSetupModeCredentials);
  type("enterCredentialAddress", "ft://host");  // the scheme cannot be deleted
  EXPECT_EQ(state().m_enterCredentialAddress.text(), "ftp://");
  type("enterCredentialAddress", "ftp://user@server/backups");
  type("enterCredentialUsername", "bob");
  type("enterCredentialPassword", "ftp secret");
  const struct {
    const char* step;
    const char* url;
  } ports[] = {{"", "ftp://server/backups"},
               {"on", "ftp://server:2121/backups"},
               {"off", "ftp://server/backups"},
               {"on", "ftp://server:2121/backups"}};
  for (const auto& port : ports) {
    SCOPED_TRACE(port.step);
    if (*port.step) click("enterCredentialDifferentPort");
    if (field("enterCredentialPort")->isEnabled()) type("enterCredentialPort", "2121");
    TString url, user, password;
    state().currentLocation(url, user, password);
    EXPECT_EQ(url, port.url);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "ftp secret");
  }
  // SSH with a key: the password slot names the key, even an empty one.
  state().setMode(kSetupModeKinds, false);
  choose(5, kSetupModeCredentials);
  state().m_usePrivateKey.setState(1);
  EXPECT_EQ(state().passwordText(), "usekey://");
}

TEST_F(SetupDialogTest, TheDrivePageFollowsTheMountedVolumes) {
  testsupport::CTempFolder first, second;
  state().m_usbPath = "/media/me/Old";
  choose(1, kSetupModeDrives);
  EXPECT_FALSE(okEnabled());
  EXPECT_EQ(state().m_usbPath, "/media/me/Old");  // no drive: the former choice stays

  m_volumes = {TString(first.path().c_str()), TString(second.path().c_str())};
  state().updateUsb();
  EXPECT_TRUE(okEnabled());
  EXPECT_EQ(state().m_usbTableView.selectedRow(), 0);
  EXPECT_EQ(state().m_usbPath, first.path().c_str());
  ASSERT_TRUE(f.m_driver.select(view("usbTableView"), 1));
  EXPECT_EQ(state().m_usbPath, second.path().c_str());
  TString url, user, password;
  state().currentLocation(url, user, password);
  EXPECT_EQ(url, second.path().c_str());

  // The chosen drive was pulled out: the one left is chosen.
  m_volumes = {TString(first.path().c_str())};
  state().updateUsb();
  EXPECT_EQ(state().m_usbTableView.selectedRow(), 0);
  EXPECT_EQ(state().m_usbPath, first.path().c_str());
  // Off the drive page the list follows, OK is not the list's.
  state().setMode(kSetupModeNewStorage, false);
  m_volumes.clear();
  state().updateUsb();
  EXPECT_TRUE(okEnabled());
}

TEST_F(SetupDialogTest, TheSignInPageNamesTheProvider) {
  const struct {
    int32_t kind;
    const char* caption;
    const char* provider;
  } rows[] = {{8, "Backup to a Google Cloud", "Google"}, {2, "Backup to a Google Drive", "Google"},
              {3, "Backup to a Dropbox", "Dropbox"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    state().setMode(kSetupModeKinds, false);
    choose(row.kind, kSetupModeSignIn);
    EXPECT_EQ(field("oauthCaption")->stringValue(), row.caption);
    EXPECT_EQ(field("oauthHelp1")->stringValue().back(), ' ');
    EXPECT_NE(field("oauthHelp2")->stringValue().find(std::string("with you ") + row.provider + " account"),
              std::string::npos);
    EXPECT_EQ(dynamic_cast<ui::ImageView*>(view("oauthImage"))->imageName(),
              storagekindlist::protocolIcon(row.kind).c_str());
  }
}

// The holder every window shows the dialog through, with this dialog registered as its maker.
TEST(SetupDialogHolderTest, TheHolderShowsThisDialogAndReadsItsAnswer) {
  uitest::SUiFixture f;
  auto main = f.window("main");
  SetBackupFolderDelegate::registerDialog();
  auto holder = std::make_shared<SelectBackupFolderHolder>();
  for (const bool alreadyAdded : {false, true}) {
    SCOPED_TRACE(alreadyAdded);
    ASSERT_TRUE(holder->loadWindow());
    auto* dialog = dynamic_cast<SetBackupFolderDelegate*>(holder->m_pbackupFolderDelegate);
    ASSERT_NE(dialog, nullptr);
    CSetBackupFolderDelegate& state = dialog->m_delegate;
    holder->setSelectMode(false, true);
    holder->setupPath("smb://nas/share", "bob", "share secret");
    EXPECT_FALSE(state.m_addNewStorage);
    EXPECT_TRUE(state.m_anotherComputerIncluded);
    EXPECT_TRUE(state.m_resetup);
    state.setMode(kSetupModeShare, true);
    EXPECT_NE(state.m_actionDescription.text().find("from another computer"), -1);
    TString url, user, password;
    state.currentLocation(url, user, password);
    EXPECT_EQ(url, "");  // the kind is still the local folder's
    state.m_protocolIndex = 4;
    state.currentLocation(url, user, password);
    EXPECT_EQ(url, "smb://nas/share");
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "share secret");
    EXPECT_TRUE(state.m_ok.isEnabled());
    if (alreadyAdded) {
      state.m_storageAlreadyAdded = true;
      state.m_alreadyAddedUrl = "smb://nas/share";
    }
    f.m_driver.onModal([&](ui::Window& shown) {
      EXPECT_EQ(shown.sheetParent(), main.get());
      // Back to the kinds page, then Cancel there ends the sheet.
      EXPECT_TRUE(f.m_driver.click(shown.findViewWithIdentifier("cancel")));
      EXPECT_EQ(state.currentMode(), kSetupModeKinds);
      EXPECT_TRUE(f.m_driver.click(shown.findViewWithIdentifier("cancel")));
    });
    holder->showWindow(nullptr);
    EXPECT_TRUE(f.m_driver.failures().empty());
    EXPECT_FALSE(holder->m_setupBackupFolder->isVisible());
    // The kinds page forgets a registered location: only an add that ends the dialog reports one.
    EXPECT_EQ(holder->alreadyAddedUrl(), "");
  }
  SelectBackupFolderHolder::setDialogMaker(nullptr);
}

// The sign-in up to the browser, with the back-ends as the program registers them (in a redirected
// system; unregistered again afterwards).
class SetupDialogSignInTest : public SetupDialogTest {
 protected:
  void SetUp() override {
    EErrorCode status;
    registerStorageKinds(status);
    ASSERT_TRUE(status.isSuccess()) << status.m_message.c_str();
    // The sign-in's loopback listener on a free port, never the fixed one other runs may hold.
    setenv("TESSALY_PORT_3534", std::to_string(testsupport::unusedLoopbackPort()).c_str(), 1);
    SetupDialogTest::SetUp();
    // The opener's end is waited for on the process's clock: the system's, not the dialog's virtual
    // one, which would not move while the opener runs.
    m_virtualClock = platform::setProcessTime(nullptr);
  }
  void TearDown() override {
    platform::setProcessTime(m_virtualClock);
    unsetenv("TESSALY_PORT_3534");
    SetupDialogTest::TearDown();
    for (const char* scheme : {"smb://", "zvf://", "sftp://", "ftp://", "http://", "swt://", "gdr://", "gcl://", "drp://"})
      registerFileSystemFactory(scheme, nullptr);
  }
  testsupport::CRedirectedSystem m_system;
  platform::CTimeSource* m_virtualClock = nullptr;
};

TEST_F(SetupDialogSignInTest, AFailedStepShowsItsMessageAndOffersSupport) {
  const struct {
    int32_t kind;
    const char* opener;  // the opener's script
    bool opened;
    const char* error;   // the start of m_oauth2Error
  } rows[] = {
      {5, "exit 0\n", false, "oauth2Request, operation is not supported"},  // no sign-in: no consent page
      {2, "exit 3\n", false, "cannot open https://"},                       // the browser cannot be started
      {3, "exit 0\n", true, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.kind);
    testsupport::CFakeTool opener(platform::ESystemTool::urlOpener, testsupport::CFakeTool::record() + row.opener);
    ASSERT_EQ(state().currentMode(), kSetupModeKinds);
    choose(row.kind, kSetupModeSignIn);
    ASSERT_EQ(panels(), 0);
    state().m_oauth2Error.setText("left from before");
    if (row.kind == 5) {
      EXPECT_FALSE(state().startOAuth2());
    } else {
      // Once the browser is open the sign-in waits for it: Stop ends that wait here.
      ui::Application& app = f.m_app;
      const int64_t windowId = window().objectId();
      const int64_t stop = state().m_stop.control()->objectId();
      state().m_onWorkerRun = [&app, windowId, stop] {
        app.postEvent(ui::Event{ui::EEventType::leftMouseDown, windowId, stop, std::string(), -1, 0});
      };
      click("oauth2Button");
      state().m_onWorkerRun = nullptr;
    }
    const std::string error = field("oauth2Error")->stringValue();
    EXPECT_EQ(error.rfind(row.error, 0), 0u) << error;
    if (!*row.error) {
      EXPECT_EQ(error, "");
    }
    EXPECT_EQ(panels(), row.opened ? 0 : 1);
    EXPECT_EQ(state().m_askEnabled, !row.opened);
    if (!row.opened) {
      EXPECT_EQ(state().m_rememberError.c_str(), error);
    }
    const std::vector<std::string> args = opener.recordedArguments();
    if (row.kind == 5) {
      EXPECT_TRUE(args.empty());
      EXPECT_EQ(state().m_rememberProtocol, "");  // no consent address came
    } else {
      // The opener got the consent address alone, and it is what a failure remembers.
      ASSERT_EQ(args.size(), 2u);
      EXPECT_EQ(args[1].rfind("https://", 0), 0u) << args[1];
      if (!row.opened) {
        EXPECT_EQ(state().m_rememberProtocol.c_str(), args[1]);
      }
    }
    state().back();  // to the kinds page, the panel taken away
    EXPECT_EQ(panels(), 0);
  }
}

}  // namespace
