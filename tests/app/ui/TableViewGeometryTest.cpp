// Row geometry of tables: variable heights from the delegate, worked out only when stale, and the
// questions rectOfRow / rowAtPoint / rowsInRect answered from the grid.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "app/ui/TableView.h"
#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

using namespace ui;

// Rows of given heights (per column: the second column is 10 points shorter, so the first decides);
// counts how often each row was measured.
struct SRows : ITableViewDataSource, ITableViewDelegate {
  std::vector<double> m_heights;
  std::map<int32_t, int> m_measured;
  int m_resized = 0;
  std::vector<std::pair<std::string, int32_t>> m_pressed;
  int32_t numberOfRowsInTableView(TableView&) override { return static_cast<int32_t>(m_heights.size()); }
  std::string objectValue(TableView&, TableColumn& column, int32_t row) override {
    return column.m_cellKind == "button" ? (row % 2 ? "" : "More") : "row " + std::to_string(row);
  }
  double heightOfRow(TableView&, int32_t row, TableColumn& column) override {
    ++m_measured[row];
    return m_heights[static_cast<size_t>(row)] - (column.m_identifier == "second" ? 10 : 0);
  }
  void tableViewColumnDidResize(TableView&, TableColumn&) override { ++m_resized; }
  void cellButtonPressed(TableView&, TableColumn& column, int32_t row) override {
    m_pressed.emplace_back(column.m_identifier, row);
  }
};

struct TableGeometryTest : ::testing::Test {
  void SetUp() override {
    window = f.window("rows");
    for (const char* id : {"first", "second", "more"}) {
      auto column = std::make_shared<TableColumn>();
      column->m_identifier = id;
      column->m_width = 100;
      if (std::string(id) == "more") column->m_cellKind = "button";
      table->addTableColumn(column);
    }
    table->setFrame(Rect{0, 0, 300, 200});
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    table->setUsesVariableRowHeights(true);
    table->setIntercellSpacing(Size{3, 2});
    window->contentView()->addSubview(table);
  }
  uitest::SUiFixture f;
  std::shared_ptr<Window> window;
  std::shared_ptr<TableView> table = std::make_shared<TableView>();
  SRows rows;
};

// Tops: 0, 22, 74, 76; bottoms (top + height + spacing): 22, 74, 76, 108. A row of height 0 still
// takes the spacing.
TEST_F(TableGeometryTest, RowsAnswerFromTheirOwnHeights) {
  rows.m_heights = {20, 50, 0, 30};
  table->reloadData();
  struct SRect {
    int32_t row;
    Rect rect;
  } rects[] = {{-1, {}},
               {0, {0, 0, 300, 22}},
               {1, {0, 22, 300, 52}},
               {2, {0, 74, 300, 2}},
               {3, {0, 76, 300, 32}},
               {7, {0, 106, 300, 30}}};  // past the last: below the last row's height, as high as it
  for (const SRect& c : rects) {
    SCOPED_TRACE(c.row);
    EXPECT_EQ(table->rectOfRow(c.row), c.rect);
  }
  struct SPoint {
    double y;
    int32_t row;
  } points[] = {{-5, 0}, {0, 0}, {21.9, 0}, {22, 1}, {73.9, 1}, {74, 2}, {75, 2}, {76, 3}, {107.9, 3}, {108, -1}};
  for (const SPoint& c : points) {
    SCOPED_TRACE(c.y);
    EXPECT_EQ(table->rowAtPoint(Point{5, c.y}), c.row);
  }
  struct SRange {
    Rect rect;
    std::pair<int32_t, int32_t> range;
  } ranges[] = {{{0, 0, 300, 10}, {0, 1}},   {{0, 0, 300, 22}, {0, 1}},  {{0, 21, 300, 2}, {0, 2}},
                {{0, 22, 300, 60}, {1, 3}},  {{0, 75, 300, 0}, {2, 1}},  {{0, 80, 300, 500}, {3, 1}},
                {{0, 108, 300, 10}, {0, 0}}, {{0, -50, 300, 10}, {0, 1}}};
  for (const SRange& c : ranges) {
    SCOPED_TRACE(c.rect.y);
    EXPECT_EQ(table->rowsInRect(c.rect), c.range);
  }
  // The cell frame: the column's x plus half the horizontal spacing (truncated), its width less it.
  EXPECT_EQ(table->frameOfCellAtColumn(1, 1), (Rect{104, 23, 97, 50}));
  EXPECT_EQ(table->frameOfCellAtColumn(0, 9), (Rect{1, 0, 97, 200}));

  // Without rows every question has its empty answer.
  rows.m_heights.clear();
  table->reloadData();
  EXPECT_EQ(table->rectOfRow(0), Rect{});
  EXPECT_EQ(table->rowAtPoint(Point{0, 0}), -1);
  EXPECT_EQ(table->rowsInRect(Rect{0, 0, 300, 100}), (std::pair<int32_t, int32_t>{0, 0}));
}

// Heights are measured when the grid is stale and only then: geometry questions and scrolls reuse it;
// a reload, a new spacing or a column width measures again, the same spacing does not.
TEST_F(TableGeometryTest, HeightsAreMeasuredOnlyWhenTheGridIsStale) {
  rows.m_heights = {20, 40, 60};
  table->reloadData();
  ASSERT_EQ(rows.m_measured[1], 3);  // one measurement per column
  table->rectOfRow(1);
  table->rowAtPoint(Point{0, 30});
  table->rowsInRect(Rect{0, 0, 10, 100});
  f.m_driver.scroll(table.get(), 0);
  EXPECT_EQ(rows.m_measured[1], 3);

  struct SStep {
    const char* what;
    std::function<void()> step;
    int measured;
  } steps[] = {
      {"same spacing", [&] { table->setIntercellSpacing(Size{3, 2}); table->rectOfRow(0); }, 3},
      {"new spacing", [&] { table->setIntercellSpacing(Size{3, 4}); table->rectOfRow(0); }, 6},
      {"reload", [&] { table->reloadData(); }, 9},
      {"column width", [&] { table->setColumnWidth(*table->tableColumns()[0], 80); }, 12},
      {"heights changed", [&] { table->noteHeightOfRowsChanged(); }, 15},
  };
  for (const SStep& s : steps) {
    SCOPED_TRACE(s.what);
    s.step();
    EXPECT_EQ(rows.m_measured[1], s.measured);
  }
  EXPECT_EQ(table->rectOfRow(1), (Rect{0, 24, 300, 44}));
  EXPECT_EQ(rows.m_resized, 1);

  // A narrower table narrows its last column, which tells the delegate.
  table->setFrame(Rect{0, 0, 250, 200});
  EXPECT_EQ(table->tableColumns()[2]->m_width, 50);
  EXPECT_EQ(rows.m_resized, 2);

  // One row set to a new height moves the rows below; a row outside or a height of 0 is refused.
  EXPECT_TRUE(table->setHeightOfRow(0, 10));
  EXPECT_EQ(table->rectOfRow(1).y, 14);
  EXPECT_EQ(table->rectOfRow(2).y, 58);
  EXPECT_FALSE(table->setHeightOfRow(3, 10));
  EXPECT_FALSE(table->setHeightOfRow(1, 0));
  EXPECT_EQ(table->rectOfRow(2).y, 58);
}

// A fixed-height table answers the same questions from its row height.
TEST_F(TableGeometryTest, FixedRowsUseTheRowHeight) {
  rows.m_heights = {90, 90, 90};
  table->setUsesVariableRowHeights(false);
  table->setRowHeight(19);
  table->reloadData();
  EXPECT_EQ(table->rectOfRow(2), (Rect{0, 42, 300, 21}));
  EXPECT_EQ(table->rowAtPoint(Point{0, 43}), 2);
  EXPECT_TRUE(rows.m_measured.empty());
}

// A row's button: pressed through the event queue it reaches the delegate; a row that shows no
// button, a column that is no button column and a row outside are refused. The page gets each shown
// row's height.
TEST_F(TableGeometryTest, ButtonCellsAndThePageHeights) {
  rows.m_heights = {20, 50, 30};
  table->reloadData();
  EXPECT_TRUE(f.m_driver.pressCellButton(table.get(), 2, 2));
  EXPECT_FALSE(f.m_driver.pressCellButton(table.get(), 1, 2));  // no title: no button
  EXPECT_FALSE(f.m_driver.pressCellButton(table.get(), 0, 0));
  EXPECT_FALSE(f.m_driver.pressCellButton(table.get(), 3, 2));
  EXPECT_EQ(rows.m_pressed, (std::vector<std::pair<std::string, int32_t>>{{"more", 2}}));

  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_NE(json.find("\"top\":0,\"heights\":[22,52,32],\"total\":106"), std::string::npos) << json;
}

// A check box clicked in the page selects its row, then the delegate decides what it changes; a box
// shown disabled, a column that is no check column and a row outside take no click.
struct SChecks : ITableViewDataSource, ITableViewDelegate {
  std::vector<std::pair<int32_t, int32_t>> m_clicked;  // (row, selected row when told)
  TableView* m_table = nullptr;
  int32_t numberOfRowsInTableView(TableView&) override { return 3; }
  std::string objectValue(TableView&, TableColumn&, int32_t) override { return "1"; }
  void willDisplayCell(TableView&, Cell& cell, TableColumn&, int32_t row) override { cell.m_enabled = row != 1; }
  void checkCellClicked(TableView& table, TableColumn&, int32_t row) override {
    m_clicked.emplace_back(row, table.selectedRow());
  }
};

TEST(TableCheckCellTest, AClickSelectsTheRowThenTellsTheDelegateWhereTheBoxIsEnabled) {
  uitest::SUiFixture f;
  auto window = f.window("checks");
  auto table = std::make_shared<TableView>();
  for (const char* id : {"check", "name"}) {
    auto column = std::make_shared<TableColumn>();
    column->m_identifier = id;
    if (std::string(id) == "check") column->m_cellKind = "check";
    table->addTableColumn(column);
  }
  table->setFrame(Rect{0, 0, 200, 100});
  SChecks checks;
  table->setDataSource(&checks);
  table->setDelegate(&checks);
  window->contentView()->addSubview(table);
  table->reloadData();
  EXPECT_TRUE(f.m_driver.clickCheckCell(table.get(), 2, 0));
  EXPECT_FALSE(f.m_driver.clickCheckCell(table.get(), 1, 0));  // shown disabled
  EXPECT_FALSE(f.m_driver.clickCheckCell(table.get(), 0, 1));  // no check column
  EXPECT_FALSE(f.m_driver.clickCheckCell(table.get(), 3, 0));
  EXPECT_EQ(checks.m_clicked, (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));
  EXPECT_EQ(table->selectedRow(), 2);
}

}  // namespace
