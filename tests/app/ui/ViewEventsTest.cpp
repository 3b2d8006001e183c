// Right clicks and keys aimed at a view: a right click selects only its row and opens the view's
// context menu, whose item runs like a menu-bar item; a key goes to the focused view first, then to the
// window. Then a browser doing both on a table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/ui/Menu.h"
#include "app/ui/TableView.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/HeadlessChromium.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WebFixture.h"

namespace {

using namespace ui;

// The owner of the jobs table: its rows, the menu's action and the space key's count.
class CJobs : public Object, public ITableViewDataSource {
 public:
  static const ClassInfo& staticClassInfo() {
    static const ClassInfo info =
        ClassBuilder<CJobs>("ViewEventsJobs", &Object::staticClassInfo()).action("include:", &CJobs::include).build();
    return info;
  }
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  int32_t numberOfRowsInTableView(TableView&) override { return 3; }
  std::string objectValue(TableView&, TableColumn&, int32_t row) override {
    const char* names[] = {"Documents", "<b>Photos</b>", "Mail"};
    return names[row];
  }
  void include(Object*) { m_included.push_back(m_table->selectedRow()); }
  TableView* m_table = nullptr;
  std::vector<int32_t> m_included;
};

// A table that takes the space bar, as the file tree does for its check box; it selects the first row,
// so a page can see that it arrived.
class CSpaceTable : public TableView {
 public:
  bool keyDown(const std::string& key) override {
    if (key != " ") return false;
    ++m_spaces;
    selectRowIndexes(0);
    display();
    return true;
  }
  int m_spaces = 0;
};

struct SJobsWindow {
  explicit SJobsWindow(Window& window) {
    jobs.m_table = table.get();
    auto column = std::make_shared<TableColumn>();
    column->m_identifier = "name";
    column->m_headerTitle = "Backup";
    column->m_width = 260;
    table->addTableColumn(column);
    table->setDataSource(&jobs);
    table->setIdentifier("jobs");
    table->setFrame(Rect{20, 60, 280, 120});
    auto menu = std::make_shared<Menu>();
    menu->m_title = "Jobs";
    include = menu->addItem("Include \"<all>\"", "include:");
    include->m_target = &jobs;
    menu->addSeparator();
    menu->addItem("Nothing here", "");
    table->setMenu(menu);
    window.contentView()->addSubview(table);
    ok->setTitle("OK");
    ok->setKeyEquivalent("\r");
    ok->setFrame(Rect{220, 16, 80, 28});
    ok->setTarget(&jobs);
    ok->setAction("include:");
    window.contentView()->addSubview(ok);
    table->reloadData();
    table->display();
  }
  CJobs jobs;
  std::shared_ptr<CSpaceTable> table = std::make_shared<CSpaceTable>();
  std::shared_ptr<Button> ok = std::make_shared<Button>();
  MenuItem* include = nullptr;
};

TEST(ViewEventsTest, ARightClickSelectsOnlyItsRowAndOpensTheMenuUntilTheNextEvent) {
  uitest::SUiFixture f;
  auto window = f.window("Backup jobs");
  SJobsWindow w(*window);
  w.table->selectRowIndexes(0);

  EXPECT_TRUE(f.m_driver.rightClick(w.table.get(), 2));
  EXPECT_EQ(w.table->selectedRow(), 2);
  EXPECT_EQ(f.m_app.contextMenu().m_menu, w.table->menu());
  EXPECT_EQ(f.m_app.contextMenu().m_row, 2);
  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_NE(json.find("\"contextMenu\":{\"serial\":" + std::to_string(f.m_app.contextMenu().m_serial) + ",\"window\":" +
                      std::to_string(window->objectId()) + ",\"view\":" + std::to_string(w.table->objectId()) +
                      ",\"row\":2,\"menu\":{"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("Include \\\"\\u003call\\u003e\\\""), std::string::npos);
  // Its item acts on the row the click selected, and the menu is gone.
  EXPECT_TRUE(f.m_driver.clickMenuItem(*w.include));
  EXPECT_EQ(w.jobs.m_included, std::vector<int32_t>{2});
  EXPECT_EQ(f.m_app.contextMenu().m_menu, nullptr);
  EXPECT_EQ(modelSnapshotJson(f.m_app, 0).find("\"contextMenu\""), std::string::npos);
  // A closed menu's item no longer runs.
  EXPECT_FALSE(f.m_driver.clickMenuItem(*w.include));

  // Below the last row (or nowhere): no menu, the selection stays.
  for (int32_t row : {3, 99, -1}) {
    EXPECT_FALSE(f.m_driver.rightClick(w.table.get(), row)) << row;
    EXPECT_EQ(w.table->selectedRow(), 2) << row;
    EXPECT_EQ(f.m_app.contextMenu().m_menu, nullptr) << row;
  }
  // Any other event ends an open menu; a view without a menu opens none.
  EXPECT_TRUE(f.m_driver.rightClick(w.table.get(), 1));
  EXPECT_TRUE(f.m_driver.select(w.table.get(), 0));
  EXPECT_EQ(f.m_app.contextMenu().m_menu, nullptr);
  EXPECT_FALSE(f.m_driver.rightClick(w.ok.get(), -1));
  // A sheet on the window refuses the right click with a beep.
  auto sheet = std::make_shared<Window>();
  f.m_app.beginSheet(*sheet, *window, [](int32_t) {});
  EXPECT_FALSE(f.m_driver.rightClick(w.table.get(), 1));
  EXPECT_EQ(f.m_app.beepCount(), 1);
  EXPECT_EQ(w.table->selectedRow(), 0);
  f.m_app.endSheet(*sheet, 0);
}

TEST(ViewEventsTest, AKeyGoesToTheFocusedViewAndWhatItLeavesToTheWindow) {
  uitest::SUiFixture f;
  auto window = f.window("Backup jobs");
  SJobsWindow w(*window);
  w.table->selectRowIndexes(1);
  EXPECT_TRUE(f.m_driver.key(w.table.get(), " "));
  EXPECT_EQ(w.table->m_spaces, 1);
  EXPECT_TRUE(w.jobs.m_included.empty());
  w.table->selectRowIndexes(1);
  // Return is not the table's: the window's default button takes it.
  EXPECT_TRUE(f.m_driver.key(w.table.get(), "\r"));
  EXPECT_EQ(w.jobs.m_included, std::vector<int32_t>{1});
  EXPECT_FALSE(f.m_driver.key(w.table.get(), "x"));
  // A disabled or hidden view takes no keys.
  w.table->setEnabled(false);
  EXPECT_FALSE(f.m_driver.key(w.table.get(), " "));
  EXPECT_EQ(w.table->m_spaces, 1);
}

// A real browser: a right click on a row opens the menu there, its item runs on that row; space in the
// focused table reaches it.
TEST(ViewEventsWebTest, ChromiumRightClicksARowAndPressesSpaceInTheTable) {
  std::string reason = testsupport::playwrightUnavailableReason(testsupport::sourceDir());
  if (!reason.empty()) GTEST_SKIP() << reason;
  testsupport::SWebFixture f;
  auto window = std::make_shared<Window>();
  window->setTitle("Backup jobs");
  window->setFrame(Rect{200, 300, 320, 200});
  SJobsWindow w(*window);
  window->makeKeyAndOrderFront();
  const std::string shots = testsupport::screenshotDir();
  mkdir(shots.c_str(), 0755);
  testsupport::CTempFolder profile;
  testsupport::SScriptRun run;
  f.runWhile([&] {
    run = testsupport::runPlaywrightScript(testsupport::sourceDir(),
                                           testsupport::sourcePath("tests/app/ui/viewevents.js"), profile.path(),
                                           {"ENTRY=" + f.m_web.entryAddress(), "SHOTS=" + shots}, 240);
  });
  EXPECT_EQ(run.m_status, 0) << run.m_output;
  EXPECT_EQ(w.jobs.m_included, std::vector<int32_t>{1});
  EXPECT_EQ(w.table->m_spaces, 1);
  EXPECT_EQ(w.table->selectedRow(), 0);
  struct stat info;
  EXPECT_EQ(stat((shots + "/ui-context-menu.png").c_str(), &info), 0);
}

}  // namespace
