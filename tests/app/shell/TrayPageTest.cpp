// The menu-bar item on the window page in a real browser: the corner widget beside the main menu opens
// the item's menu, which follows the job state live (idle, working with a job named like markup,
// reduced, window hidden); each state's menu is kept as a screenshot, and choosing "Start backups"
// reaches the application's delegate.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "app/shell/Tray.h"
#include "app/ui/Layout.h"
#include "app/ui/Window.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

// The owner of the test layout "traytest": its buttons put the item into each state, and it is the
// application's delegate, which the item's menu actions reach.
class CTrayPageOwner : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CTrayPageOwner>("TrayPageTestOwner", &ui::Object::staticClassInfo())
                                          .outlet("m_window", &CTrayPageOwner::m_window)
                                          .action("idle:", &CTrayPageOwner::idle)
                                          .action("working:", &CTrayPageOwner::working)
                                          .action("reduced:", &CTrayPageOwner::reduced)
                                          .action("hidden:", &CTrayPageOwner::hidden)
                                          .action("backupAll:", &CTrayPageOwner::backupAll)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  void idle(ui::Object*) { m_tray.updateInterface(TString(), 0); }
  void working(ui::Object*) {
    m_tray.updateInterface(TString("<script>alert(1)</script>"), 2);
    m_tray.showProgress(TString("Speed: 2.4 MB/s"), TString("Remaining time: 00:03:10"));
  }
  void reduced(ui::Object*) { m_tray.updateInterface(TString("Docs"), 8); }
  void hidden(ui::Object*) { m_tray.updateHideStatus(!m_tray.windowHidden()); }
  // As the application does: the backups start, so the item shows work.
  void backupAll(ui::Object*) {
    m_actions.push_back("backupAll:");
    m_tray.updateInterface(TString("Docs"), 1);
  }

  ui::Window* m_window = nullptr;
  Tray m_tray;
  std::vector<std::string> m_actions;
};

TEST(TrayPageTest, ChromiumOpensTheCornerWidgetsMenuInEachState) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  testsupport::CTempFolder profile;
  ui::registerClass(CTrayPageOwner::staticClassInfo());
  ui::addLayoutFolder(testsupport::sourcePath("tests/app/shell/layouts"));
  auto owner = std::make_shared<CTrayPageOwner>();
  f.m_app.setDelegate(owner.get());
  ASSERT_EQ(f.m_app.statusItem(), &owner->m_tray.statusItem());
  ASSERT_TRUE(loadNibNamed("traytest", owner.get(), nullptr));
  owner->m_window->makeKeyAndOrderFront();

  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/shell/tray.js"),
                                           profile.path(), {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots},
                                           240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(owner->m_actions, std::vector<std::string>{"backupAll:"});
  for (const char* shot : {"tray-idle.png", "tray-working.png", "tray-reduced.png", "tray-hidden.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  f.m_web.stop();
  f.m_app.setDelegate(nullptr);
  releaseNibsOfOwner(owner.get());
}

}  // namespace
