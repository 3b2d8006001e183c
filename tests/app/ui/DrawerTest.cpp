// Drawers: how they slide open and shut as the loop turns, how their size is bounded and follows the
// parent, what a layout declares, what the page is sent, and a browser showing the log drawer under
// its window.
#include "app/ui/Drawer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/ui/Layout.h"
#include "app/ui/snapshot.h"
#include "catalogue/catalogue.h"
#include "tests/app/ui/SampleWindow.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// The owner of the test layout "drawer": a window with a "Show log" toolbar item and a log drawer on
// its bottom edge holding the log and a "Clear log" button.
class DrawerOwner : public Object {
 public:
  static const ClassInfo& staticClassInfo() {
    static const ClassInfo info = ClassBuilder<DrawerOwner>("DrawerOwner", &Object::staticClassInfo())
                                      .outlet("m_window", &DrawerOwner::m_window)
                                      .outlet("m_drawer", &DrawerOwner::m_drawer)
                                      .outlet("m_log", &DrawerOwner::m_log)
                                      .outlet("m_clear", &DrawerOwner::m_clear)
                                      .outlet("m_showLog", &DrawerOwner::m_showLog)
                                      .action("showLog:", &DrawerOwner::showLog)
                                      .action("clearLog:", &DrawerOwner::clearLog)
                                      .build();
    return info;
  }
  const ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Toggles the drawer the way the main window's toolbar item does, label included.
  void showLog(Object*) {
    if (m_drawer->isOpenOrOpening()) {
      m_showLog->m_label = "Show log";
      m_drawer->close();
    } else {
      m_showLog->m_label = "Hide log";
      m_drawer->openOnEdge(ERectEdge::minY);
    }
  }
  void clearLog(Object*) {
    m_log->setString(std::string());
    ++m_cleared;
  }

  Window* m_window = nullptr;
  Drawer* m_drawer = nullptr;
  TextView* m_log = nullptr;
  Button* m_clear = nullptr;
  ToolbarItem* m_showLog = nullptr;
  int m_cleared = 0;
};

// Loads the layout "drawer" for a fresh owner and shows its window.
std::shared_ptr<DrawerOwner> loadDrawerLayout() {
  uitest::registerSampleClasses();
  registerClass(DrawerOwner::staticClassInfo());
  auto owner = std::make_shared<DrawerOwner>();
  EErrorCode status;
  EXPECT_TRUE(loadNibNamed("drawer", owner.get(), nullptr, status)) << status.m_message.c_str();
  if (owner->m_window) owner->m_window->makeKeyAndOrderFront();
  return owner;
}

struct DrawerTest : ::testing::Test {
  void SetUp() override { fillMessageCatalogue(); }
  void TearDown() override {
    if (m_owner) releaseNibsOfOwner(m_owner.get());
  }
  uitest::SUiFixture f;
  std::shared_ptr<DrawerOwner> m_owner;
};

// Each row: the calls made in one go (o open, c close, t toggle), starting from closed or open, the
// state right after them and the state once the loop has turned.
TEST_F(DrawerTest, OpeningAndClosingTakeOneTurnOfTheLoop) {
  struct SCase {
    bool startOpen;
    const char* calls;
    int32_t before;
    int32_t after;
  } cases[] = {
      {false, "o", kDrawerOpening, kDrawerOpen},
      {true, "c", kDrawerClosing, kDrawerClosed},
      {false, "oo", kDrawerOpening, kDrawerOpen},      // a second open changes nothing
      {true, "o", kDrawerOpen, kDrawerOpen},
      {false, "c", kDrawerClosed, kDrawerClosed},
      {false, "oc", kDrawerClosing, kDrawerClosed},    // turned away before it was out
      {true, "co", kDrawerOpening, kDrawerOpen},       // turned back before it was in
      {false, "tt", kDrawerClosing, kDrawerClosed},    // two toggles leave it as it was
      {true, "tt", kDrawerOpening, kDrawerOpen},
  };
  auto window = f.window("Backup jobs");
  for (const SCase& c : cases) {
    auto drawer = std::make_shared<Drawer>();
    drawer->setParentWindow(window.get());
    if (c.startOpen) {
      drawer->open();
      f.m_app.runUntilIdle();
      ASSERT_EQ(drawer->state(), kDrawerOpen);
    }
    for (const char* call = c.calls; *call; ++call) {
      if (*call == 'o') drawer->open();
      else if (*call == 'c') drawer->close();
      else drawer->toggle();
    }
    EXPECT_EQ(drawer->state(), c.before) << c.calls << (c.startOpen ? " from open" : " from closed");
    f.m_app.runUntilIdle();
    EXPECT_EQ(drawer->state(), c.after) << c.calls << (c.startOpen ? " from open" : " from closed");
  }

  // No parent: nothing to open from.
  auto orphan = std::make_shared<Drawer>();
  orphan->open();
  EXPECT_EQ(orphan->state(), kDrawerClosed);
  // A drawer nobody holds in a shared pointer cannot wait for a turn: it is open at once.
  Drawer plain;
  plain.setParentWindow(window.get());
  plain.openOnEdge(ERectEdge::maxY);
  EXPECT_EQ(plain.state(), kDrawerOpen);
  EXPECT_EQ(plain.edge(), ERectEdge::maxY);
}

// The slide ends in a modal run too: a sheet or a message box never leaves the drawer half-open.
TEST_F(DrawerTest, ASlideEndsInsideAModalRun) {
  auto window = f.window("Backup jobs");
  auto drawer = std::make_shared<Drawer>();
  drawer->setParentWindow(window.get());
  auto dialog = std::make_shared<Window>();
  int32_t seen = -1;
  f.m_driver.onModal([&](Window&) {
    drawer->open();
    f.m_app.performOnMain(
        [&] {
          seen = drawer->state();
          f.m_app.stopModal();
        },
        false, kModalPanelRunLoopMode);
  });
  f.m_app.runModalForWindow(*dialog);
  EXPECT_EQ(seen, kDrawerOpen);
  EXPECT_TRUE(f.m_driver.failures().empty());
}

TEST_F(DrawerTest, TheLimitsClampTheContentSizeAndTheParentSetsItsSpan) {
  auto window = f.window("Backup jobs");
  window->setFrame(Rect{100, 300, 600, 400});
  auto drawer = std::make_shared<Drawer>(Size{150, 150}, ERectEdge::minY);
  drawer->setMinContentSize(Size{150, 150});
  drawer->setMaxContentSize(Size{150, 300});
  struct SCase {
    double askedHeight;
    double height;
  } cases[] = {{200, 200}, {50, 150}, {1000, 300}, {0, 150}, {300, 300}};
  for (const SCase& c : cases) {
    drawer->setContentSize(Size{150, c.askedHeight});
    EXPECT_EQ(drawer->contentSize().height, c.height) << c.askedHeight;
    EXPECT_EQ(drawer->contentSize().width, 150) << "no parent: its own width, clamped";
  }
  // A lower maximum bounds the present size at once.
  drawer->setMaxContentSize(Size{150, 250});
  EXPECT_EQ(drawer->contentSize().height, 250);

  // On the bottom edge of a parent the width follows the parent less the offsets, also as it resizes;
  // the content view is laid out to match.
  drawer->setParentWindow(window.get());
  EXPECT_EQ(drawer->contentSize().width, 600 - 2 * kDrawerOffset);
  window->setFrame(Rect{100, 300, 800, 400});
  EXPECT_EQ(drawer->contentView()->frame(), (Rect{0, 0, 800 - 2 * kDrawerOffset, 250}));
  // On a side edge the height follows the parent and the width is bounded.
  drawer->openOnEdge(ERectEdge::maxX);
  drawer->setContentSize(Size{400, 10});
  EXPECT_EQ(drawer->contentView()->frame(), (Rect{0, 0, 150, 400 - 2 * kDrawerOffset}));
}

// The parent relation is kept on both sides and ends cleanly whichever side goes first; the drawer's
// views belong to the parent, and only an open drawer's views take a person's clicks.
TEST_F(DrawerTest, TheParentListsItsDrawersAndTheirViewsTakeEventsOnlyWhenOut) {
  m_owner = loadDrawerLayout();
  ASSERT_NE(m_owner->m_drawer, nullptr);
  Window& window = *m_owner->m_window;
  Drawer& drawer = *m_owner->m_drawer;
  EXPECT_EQ(drawer.parentWindow(), &window);
  EXPECT_EQ(drawer.delegate(), m_owner.get());
  EXPECT_EQ(window.drawers(), (std::vector<Drawer*>{&drawer}));
  EXPECT_EQ(m_owner->m_clear->window(), &window);
  EXPECT_EQ(TestDriver::find(window, "log"), m_owner->m_log);

  EXPECT_FALSE(f.m_driver.click(m_owner->m_clear));
  EXPECT_EQ(m_owner->m_cleared, 0);
  ASSERT_TRUE(f.m_driver.clickToolbarItem(window, *m_owner->m_showLog));
  f.m_app.runUntilIdle();
  EXPECT_EQ(drawer.state(), kDrawerOpen);
  EXPECT_EQ(m_owner->m_showLog->m_label, "Hide log");
  EXPECT_TRUE(f.m_driver.click(m_owner->m_clear));
  EXPECT_EQ(m_owner->m_cleared, 1);
  // A sheet on the parent blocks the drawer's views as it blocks the window's.
  auto sheet = std::make_shared<Window>();
  f.m_app.beginSheet(*sheet, window, [](int32_t) {});
  EXPECT_FALSE(f.m_driver.click(m_owner->m_clear));
  EXPECT_EQ(f.m_app.beepCount(), 1);
  f.m_app.endSheet(*sheet, 0);

  // A drawer that goes leaves the window's list; a window that goes leaves its drawers without parent.
  {
    auto second = std::make_shared<Drawer>();
    second->setParentWindow(&window);
    EXPECT_EQ(window.drawers().size(), 2u);
  }
  EXPECT_EQ(window.drawers().size(), 1u);
  auto lonely = std::make_shared<Drawer>();
  {
    auto other = std::make_shared<Window>();
    lonely->setParentWindow(other.get());
    lonely->open();
  }
  EXPECT_EQ(lonely->parentWindow(), nullptr);
  EXPECT_EQ(lonely->state(), kDrawerClosed);
  EXPECT_EQ(lonely->contentView()->window(), nullptr);
  f.m_app.runUntilIdle();
  EXPECT_EQ(lonely->state(), kDrawerClosed);
}

TEST_F(DrawerTest, ALayoutDeclaresADrawerAndNamesWhatIsWrongWithOne) {
  m_owner = loadDrawerLayout();
  ASSERT_NE(m_owner->m_drawer, nullptr);
  // The file's limits clamp the file's size; the width follows the 640-point window.
  EXPECT_EQ(m_owner->m_drawer->minContentSize().height, 150);
  EXPECT_EQ(m_owner->m_drawer->maxContentSize().height, 300);
  EXPECT_EQ(m_owner->m_drawer->contentSize().height, 180);
  EXPECT_EQ(m_owner->m_drawer->contentSize().width, 640 - 2 * kDrawerOffset);
  EXPECT_EQ(m_owner->m_drawer->preferredEdge(), ERectEdge::minY);
  EXPECT_EQ(m_owner->m_drawer->state(), kDrawerClosed);

  struct SCase {
    const char* drawer;
    const char* error;
  } cases[] = {
      {R"("parentWindow": "menu")", "parent window menu is no window"},
      {R"("parentWindow": "nowhere")", "parentWindow names unknown object nowhere"},
      {R"("edge": 7)", "unknown edge 7"},
      {R"("contentView": { "class": "Nothing" })", "unknown class Nothing"},
  };
  for (const SCase& c : cases) {
    const std::string text = std::string(R"({ "objects": [ { "id": "win", "class": "Window" },
        { "id": "menu", "class": "Menu", "title": "File" },
        { "id": "log", "class": "Drawer", )") + c.drawer + " } ] }";
    NibInstance instance;
    EErrorCode status;
    loadLayoutText(text, "broken.json", nullptr, instance, status);
    EXPECT_TRUE(status.isFailure()) << c.drawer;
    EXPECT_NE(std::string(status.m_message.c_str()).find(c.error), std::string::npos) << status.m_message.c_str();
    EXPECT_TRUE(instance.m_allObjects.empty());
  }
}

// The page gets each drawer with its parent window, and the drawer's views with the window's; a change
// inside the drawer sends the window anew.
TEST_F(DrawerTest, TheSnapshotCarriesTheDrawerWithItsParent) {
  m_owner = loadDrawerLayout();
  ASSERT_NE(m_owner->m_drawer, nullptr);
  Drawer& drawer = *m_owner->m_drawer;
  drawer.open();
  f.m_app.runUntilIdle();
  const std::string json = modelSnapshotJson(f.m_app, 0);
  const std::string entry = "\"drawers\":[{\"id\":" + std::to_string(drawer.objectId()) +
                            ",\"kind\":\"drawer\",\"state\":2,\"edge\":1,\"contentSize\":[616,180],"
                            "\"minContentSize\":[150,150],\"maxContentSize\":[150,300],\"offset\":12,\"content\":" +
                            std::to_string(drawer.contentView()->objectId()) + "}]";
  EXPECT_NE(json.find(entry), std::string::npos) << json;
  EXPECT_NE(json.find("{\"id\":" + std::to_string(m_owner->m_log->objectId()) + ",\"kind\":\"textview\""),
            std::string::npos);

  const uint64_t seen = modelVersion();
  EXPECT_EQ(modelSnapshotJson(f.m_app, seen).find("\"kind\":\"textview\""), std::string::npos);
  m_owner->m_log->insertText("Backup of <Documents> ended\n");
  const std::string changed = modelSnapshotJson(f.m_app, seen);
  EXPECT_NE(changed.find("Backup of \\u003cDocuments\\u003e ended"), std::string::npos) << changed;
  EXPECT_NE(changed.find("\"changed\":true"), std::string::npos);
}

// A real browser: the window with its log drawer open below it (the log shown as text, markup and
// all), then closed by the toolbar item; both kept as screenshots.
TEST(DrawerWebTest, ChromiumShowsTheLogDrawerBelowItsWindowOpenAndClosed) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto owner = loadDrawerLayout();
  ASSERT_NE(owner->m_drawer, nullptr);
  owner->m_log->setString(
      "Dec 15 21:58:02 Documents: backup started\n"
      "Dec 15 21:58:09 Documents: 1204 files, 3.1 GB checked\n"
      "Dec 15 21:58:11 Documents: <img src=x onerror=alert(1)> copied\n"
      "Dec 15 21:58:12 Documents: backup ended, no errors\n");
  owner->showLog(nullptr);
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(), testsupport::sourcePath("tests/app/ui/drawer.js"),
                                           profile.path(), {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots},
                                           240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(owner->m_drawer->state(), kDrawerClosed);
  EXPECT_EQ(owner->m_showLog->m_label, "Show log");
  for (const char* shot : {"ui-drawer-open.png", "ui-drawer-closed.png"}) {
    struct stat info;
    EXPECT_EQ(stat((shots + "/" + shot).c_str(), &info), 0) << shot;
  }
  releaseNibsOfOwner(owner.get());
}

}  // namespace
