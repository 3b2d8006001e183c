// The storage set-up dialog on the window page in a real browser: every page once (a screenshot of
// each is kept), OK enabled by typed addresses exactly as under the test driver, addresses, folder and
// drive names with markup and quotes drawn as text, and the password fields' text kept out of the page.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/SetBackupFolderDelegate.h"
#include "app/ui/Controls.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

struct SPage {
  int32_t kind;
  int32_t mode;
  const char* name;  // of the screenshot: "setup-<name>.png"
};

// The pages in the order the page script visits them; the first is the kinds page the dialog opens on.
const SPage kPages[] = {
    {0, kSetupModeKinds, "kinds"},        {4, kSetupModeShare, "share"},
    {0, kSetupModeLocalFolder, "local"},  {1, kSetupModeDrives, "drives"},
    {6, kSetupModeCredentials, "ftp"},    {7, kSetupModeCredentials, "webdav"},
    {10, kSetupModeCredentials, "rackspace"}, {2, kSetupModeSignIn, "signin"},
    {6, kSetupModeFoundStorages, "found"}, {6, kSetupModeBrowse, "browse"},
    {6, kSetupModeNewName, "newname"},    {6, kSetupModeNewStorage, "newstorage"},
    {6, kSetupModeStoragePassword, "password"}, {6, kSetupModeProblems, "problems"},
};

// The dialog's controller with one more button, "next page", that shows the next page of kPages the
// way the way forward would (the kind chosen, the page shown anew).
class CSetupPageOwner : public SetBackupFolderDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info =
        ui::ClassBuilder<CSetupPageOwner>("SetupPageTestOwner", &SetBackupFolderDelegate::staticClassInfo())
            .action("nextPage:", &CSetupPageOwner::nextPage)
            .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  void nextPage(ui::Object*) {
    if (++m_page >= sizeof kPages / sizeof kPages[0]) return;
    const SPage& page = kPages[m_page];
    m_delegate.setMode(kSetupModeKinds, false);
    m_delegate.m_protocolIndex = page.kind;
    m_delegate.setMode(page.mode, false);
  }
  size_t m_page = 0;
};

// What is typed into the share and local-folder pages, and whether OK is then enabled: measured under
// the driver first, then expected of the page.
struct SOkCase {
  int32_t mode;
  const char* field;
  std::string text;
  bool ok = false;
};

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each case typed into a fresh dialog under the test driver; `ok` receives the verdict.
void measureUnderTheDriver(std::vector<SOkCase>& cases) {
  uitest::SUiFixture f;
  auto owner = std::make_shared<SetBackupFolderDelegate>();
  EErrorCode status;
  ASSERT_TRUE(loadNibNamed("backup", owner.get(), nullptr, status)) << status.m_message.c_str();
  owner->window()->makeKeyAndOrderFront();
  for (SOkCase& c : cases) {
    owner->m_delegate.setMode(kSetupModeKinds, false);
    owner->m_delegate.m_protocolIndex = c.mode == kSetupModeShare ? 4 : 0;
    owner->m_delegate.setMode(c.mode, false);
    ASSERT_TRUE(f.m_driver.type(owner->window()->findViewWithIdentifier(c.field), c.text)) << c.text;
    c.ok = owner->m_delegate.m_ok.isEnabled();
  }
  releaseNibsOfOwner(owner.get());
}

TEST(SetupDialogPageTest, ChromiumShowsEveryPageAndTypedAddressesEnableOkAsUnderTheDriver) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::CTempFolder folder, profile;
  const std::string drive = folder.sub("<i>Drive \"1\"</i>&amp;");
  const std::string backups = folder.sub("Backups 'mine'");
  for (const std::string& path : {folder.sub("<i>Drive \"1\"<"), drive, backups}) mkdir(path.c_str(), 0755);

  std::vector<SOkCase> cases = {
      {kSetupModeShare, "storageAddress", "http://nas/backup"},
      {kSetupModeShare, "storageAddress", "smb://nas/backup"},
      {kSetupModeShare, "storageAddress", "smb://<b>nas</b>/\"share\""},
      {kSetupModeShare, "storageAddress", "nas/backup"},
      {kSetupModeShare, "storageAddress", "afp://mac/share"},
      {kSetupModeLocalFolder, "localFolderPath", "/"},
      {kSetupModeLocalFolder, "localFolderPath", "//x"},
      {kSetupModeLocalFolder, "localFolderPath", "Backups"},
      {kSetupModeLocalFolder, "localFolderPath", backups},
      {kSetupModeLocalFolder, "localFolderPath", "<img src=x onerror=alert(1)>"},
      {kSetupModeLocalFolder, "localFolderPath", drive},
  };
  measureUnderTheDriver(cases);
  std::string casesJson = "[";
  for (const SOkCase& c : cases)
    casesJson += std::string(casesJson.size() > 1 ? "," : "") + "{\"page\":" + std::to_string(c.mode) +
                 ",\"field\":" + jsonString(c.field) + ",\"text\":" + jsonString(c.text) +
                 ",\"ok\":" + (c.ok ? "true" : "false") + "}";
  casesJson += "]";
  std::string pagesJson = "[";
  for (const SPage& page : kPages)
    pagesJson += std::string(pagesJson.size() > 1 ? "," : "") + "{\"mode\":" + std::to_string(page.mode) +
                 ",\"name\":" + jsonString(page.name) + "}";
  pagesJson += "]";

  testsupport::SWebFixture f;
  ui::registerClass(CSetupPageOwner::staticClassInfo());
  auto owner = std::make_shared<CSetupPageOwner>();
  owner->m_listVolumes = [&] { return std::vector<TString>{TString(drive.c_str()), TString(backups.c_str())}; };
  ASSERT_TRUE(loadNibNamed("backup", owner.get(), nullptr));
  ui::Window& window = *owner->window();
  auto next = std::make_shared<ui::Button>();
  next->setIdentifier("nextPage");
  next->setTitle("next page");
  next->setFrame(ui::Rect{210, 16, 110, 28});
  next->setTarget(owner.get());
  next->setAction("nextPage:");
  window.contentView()->addSubview(next);
  window.makeKeyAndOrderFront();

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/shell/setuppages.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots, "CASES=" + casesJson,
                                            "PAGES=" + pagesJson, "DRIVE=" + drive},
                                           240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(owner->m_page, sizeof kPages / sizeof kPages[0] - 1);
  for (const SPage& page : kPages) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/setup-" + page.name + ".png").c_str(), &info), 0) << page.name;
  }
  f.m_web.stop();
  releaseNibsOfOwner(owner.get());
}

}  // namespace
