// The status item: what the page is sent, its menu's items running like the main menu's (also when
// an action rebuilds the menu), and a browser opening the corner widget's menu.
#include "app/ui/StatusItem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// The menu-bar item's owner: its menu lists the jobs; choosing one rebuilds the menu, as the tray does.
class CTray : public Object {
 public:
  static const ClassInfo& staticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<CTray>("StatusItemTray", &Object::staticClassInfo()).action("startBackups:", &CTray::startBackups).build();
    return info;
  }
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  void fill(const std::string& state) {
    m_item->menu()->removeAllItems();
    m_item->menu()->addItem("Start backups", "startBackups:")->m_target = this;
    m_item->menu()->addSeparator();
    m_item->menu()->addItem(state, "")->m_enabled = false;
    m_item->menu()->addItem("Close Configure Window", "");
  }
  void startBackups(Object*) {
    ++m_started;
    fill("\tBacking up: <Docs>");
  }
  std::shared_ptr<StatusItem> m_item = std::make_shared<StatusItem>(kStatusBarThickness);
  int m_started = 0;
};

std::shared_ptr<CTray> tray(Application& app) {
  auto owner = std::make_shared<CTray>();
  owner->m_item->setImage("tray.icns");
  owner->m_item->setToolTip("Tessaly");
  owner->m_item->setMenu(std::make_shared<Menu>());
  owner->fill("Idle");
  app.setStatusItem(owner->m_item);
  return owner;
}

TEST(StatusItemTest, ItsMenuRunsLikeTheMainMenusAndThePageGetsIt) {
  uitest::SUiFixture f;
  auto owner = tray(f.m_app);
  const uint64_t before = modelVersion();
  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_NE(json.find("\"statusItem\":{\"id\":" + std::to_string(owner->m_item->objectId()) +
                      ",\"kind\":\"statusitem\",\"image\":\"tray.icns\",\"title\":\"\",\"toolTip\":\"Tessaly\","
                      "\"length\":22,\"menu\":{"),
            std::string::npos)
      << json;
  // The first item's action rebuilds the menu that holds it: the item lives until its action is done.
  MenuItem* start = owner->m_item->menu()->m_items[0].get();
  EXPECT_TRUE(f.m_driver.clickMenuItem(*start));
  EXPECT_EQ(owner->m_started, 1);
  EXPECT_GT(modelVersion(), before);
  EXPECT_NE(modelSnapshotJson(f.m_app, 0).find("\\tBacking up: \\u003cDocs\\u003e"), std::string::npos);
  // A disabled item and one of the old menu do nothing; during a modal run the menu beeps.
  EXPECT_FALSE(f.m_driver.clickMenuItem(*owner->m_item->menu()->m_items[2]));
  auto dialog = std::make_shared<Window>();
  f.m_driver.onModal([&](Window&) {
    EXPECT_FALSE(f.m_driver.clickMenuItem(*owner->m_item->menu()->m_items[0]));
    f.m_app.stopModal();
  });
  f.m_app.runModalForWindow(*dialog);
  EXPECT_EQ(owner->m_started, 1);
  EXPECT_EQ(f.m_app.beepCount(), 1);
  // Without a status item the page gets none.
  f.m_app.setStatusItem(nullptr);
  EXPECT_EQ(modelSnapshotJson(f.m_app, 0).find("\"statusItem\""), std::string::npos);
}

// A real browser: the corner widget shows the tray image; its menu lists the state; "Start backups"
// runs and the menu shows the new state, literally.
TEST(StatusItemWebTest, ChromiumOpensTheCornerWidgetsMenu) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto owner = tray(f.m_app);
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/ui/statusitem.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(owner->m_started, 1);
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-statusitem.png").c_str(), &info), 0);
  f.m_app.setStatusItem(nullptr);
}

}  // namespace
