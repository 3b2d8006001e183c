// Tables and outlines: rows from the data source, lazily for outlines, cells of the visible rows.
#include "app/ui/TableView.h"

#include <gtest/gtest.h>

#include <map>

#include "app/ui/snapshot.h"
#include "tests/app/ui/UiTestSupport.h"

namespace {

using namespace ui;

// A tree of names; counts how often the outline asked for children.
struct STree : IOutlineViewDataSource, ITableViewDelegate {
  struct SNode {
    std::string m_name;
    std::vector<SNode> m_children;
    bool m_folder = false;
  };
  SNode m_root{"", {{"Documents", {{"a.txt", {}, false}, {"Old", {{"b.txt", {}, false}}, true}}, true},
                   {"notes.txt", {}, false}},
               true};
  std::map<void*, int> m_asked;
  int m_selectionChanges = 0;

  SNode* node(void* item) { return item ? static_cast<SNode*>(item) : &m_root; }
  int32_t numberOfChildrenOfItem(OutlineView&, void* item) override {
    ++m_asked[item];
    return static_cast<int32_t>(node(item)->m_children.size());
  }
  void* child(OutlineView&, int32_t index, void* item) override { return &node(item)->m_children[static_cast<size_t>(index)]; }
  bool isItemExpandable(OutlineView&, void* item) override { return node(item)->m_folder; }
  std::string objectValue(OutlineView&, TableColumn&, void* item) override { return node(item)->m_name; }
  void willDisplayCell(TableView&, Cell& cell, TableColumn&, int32_t row) override {
    cell.m_enabled = row != 0;
    cell.m_drawing.drawImage("folder", Rect{4, 2, 16, 16}, 2, 1.0);
  }
  void tableViewSelectionDidChange(TableView&) override { ++m_selectionChanges; }
};

TEST(TableViewTest, AnOutlineAsksOnlyForTheChildrenOfExpandedItems) {
  uitest::SUiFixture f;
  STree tree;
  auto window = f.window("tree");
  auto outline = std::make_shared<OutlineView>();
  auto column = std::make_shared<TableColumn>();
  column->m_identifier = "main";
  outline->addTableColumn(column);
  outline->setOutlineDataSource(&tree);
  outline->setDelegate(&tree);
  window->contentView()->addSubview(outline);
  outline->reloadData();

  ASSERT_EQ(outline->numberOfRows(), 2);
  void* documents = outline->itemAtRow(0);
  EXPECT_EQ(tree.m_asked.count(documents), 0u);  // not expanded: never asked
  EXPECT_TRUE(f.m_driver.expand(outline.get(), 0, true));
  EXPECT_EQ(tree.m_asked[documents], 1);
  ASSERT_EQ(outline->numberOfRows(), 4);
  EXPECT_EQ(outline->levelForItem(outline->itemAtRow(2)), 1);
  EXPECT_EQ(outline->rowForItem(documents), 0);
  EXPECT_TRUE(outline->isItemExpanded(documents));

  // Cells of the visible rows, as the delegate left them.
  outline->setVisibleRows(1, 2);
  outline->display();
  ASSERT_EQ(outline->cells().size(), 2u);
  EXPECT_EQ(outline->cells()[0][0].m_text, "a.txt");
  EXPECT_TRUE(outline->cells()[0][0].m_enabled);
  ASSERT_EQ(outline->cells()[0][0].m_drawing.operations().size(), 1u);
  EXPECT_EQ(outline->cells()[0][0].m_drawing.operations()[0].m_text, "folder");

  // A selection survives a reload while its item has a row; a collapse that hides it clears it.
  EXPECT_TRUE(f.m_driver.select(outline.get(), 2));
  EXPECT_EQ(tree.m_selectionChanges, 1);
  outline->reloadData();
  EXPECT_EQ(outline->selectedRow(), 2);
  outline->collapseItem(documents);
  EXPECT_EQ(outline->numberOfRows(), 2);
  EXPECT_EQ(outline->selectedRow(), -1);
  EXPECT_FALSE(f.m_driver.select(outline.get(), 5) && outline->selectedRow() == 5);

  // Rows that appear above the selected one (a folder's listing growing) move its row, not the
  // selection: the delegate hears of no change.
  outline->expandItem(documents);
  EXPECT_TRUE(f.m_driver.select(outline.get(), 3));
  const int changes = tree.m_selectionChanges;
  tree.m_root.m_children[0].m_children.push_back({"c.txt", {}, false});
  outline->reloadData();
  EXPECT_EQ(outline->selectedRow(), 4);
  EXPECT_EQ(static_cast<STree::SNode*>(outline->itemAtRow(4))->m_name, "notes.txt");
  EXPECT_EQ(tree.m_selectionChanges, changes);
}

TEST(TableViewTest, EmptySelectionCanBeRefused) {
  uitest::SUiFixture f;
  struct SRows : ITableViewDataSource {
    int32_t numberOfRowsInTableView(TableView&) override { return 3; }
    std::string objectValue(TableView&, TableColumn&, int32_t row) override { return std::to_string(row); }
  } rows;
  TableView table;
  table.setDataSource(&rows);
  table.reloadData();
  table.selectRowIndexes(1);
  table.setAllowsEmptySelection(false);
  table.deselectAll();
  table.selectRowIndexes(-1);
  EXPECT_EQ(table.selectedRow(), 1);
  table.setAllowsEmptySelection(true);
  table.deselectAll();
  EXPECT_EQ(table.selectedRow(), -1);
}

// A scroll (the page's, through the event queue) moves the window of rows whose cells are filled and
// sent; it stays within the rows.
TEST(TableViewTest, AScrollFillsTheCellsOfTheRowsThenShown) {
  uitest::SUiFixture f;
  struct SRows : ITableViewDataSource {
    int32_t numberOfRowsInTableView(TableView&) override { return 100; }
    std::string objectValue(TableView&, TableColumn&, int32_t row) override { return "row " + std::to_string(row); }
  } rows;
  auto window = f.window("rows");
  auto table = std::make_shared<TableView>();
  table->addTableColumn(std::make_shared<TableColumn>());
  table->setDataSource(&rows);
  table->setVisibleRows(0, 10);
  window->contentView()->addSubview(table);
  table->reloadData();
  struct SCase {
    int32_t asked;
    int32_t first;
  } cases[] = {{40, 40}, {95, 90}, {-3, 0}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.asked);
    EXPECT_TRUE(f.m_driver.scroll(table.get(), c.asked));
    EXPECT_EQ(table->firstVisibleRow(), c.first);
    ASSERT_EQ(table->cells().size(), 10u);
    EXPECT_EQ(table->cells()[0][0].m_text, "row " + std::to_string(c.first));
  }
  const std::string json = modelSnapshotJson(f.m_app, 0);
  EXPECT_NE(json.find("\"rowCount\":100,\"firstRow\":0,\"visibleRows\":10,"), std::string::npos);
  EXPECT_EQ(json.find("row 10\""), std::string::npos);  // only the shown rows leave the program
}

// The layer's one text metric and a view's display list.
TEST(TableViewTest, DrawingIsRecordedWithTheLayersTextMetric) {
  struct CActivity : View {
    void drawRect(Graphics& g) override {
      g.fillRect(Rect{0, 0, 10, 10}, "#e5f5e5");
      g.drawText("Grüße", Point{4, 2}, 13, "#000000");
    }
  } view;
  view.display();
  const auto& ops = view.lastDrawing().operations();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].m_color, "#e5f5e5");
  EXPECT_EQ(ops[1].m_rect.width, 5 * 7.0);  // five characters, seven points each at 13 points
  EXPECT_EQ(ops[1].m_rect.height, 17.0);
}

// An event on a row carries the key of the row the page drew. When the rows changed before it arrives
// (a listing grew, a version was picked, a folder opened), the row of that number may be another one:
// the event is dropped, so no other row is selected, ticked or opened. Events without a key (the
// program's own test driver) and events whose row is still the one drawn act as before.
TEST(TableViewTest, ARowEventDrawnAgainstOtherRowsIsDropped) {
  uitest::SUiFixture f;
  struct STicks : STree {
    std::vector<std::string> m_ticked;
    std::string objectValue(OutlineView& o, TableColumn& c, void* item) override {
      return c.m_cellKind == "check" ? "0" : STree::objectValue(o, c, item);
    }
    void willDisplayCell(TableView&, Cell&, TableColumn&, int32_t) override {}
    void checkCellClicked(TableView& t, TableColumn&, int32_t row) override {
      m_ticked.push_back(node(static_cast<OutlineView&>(t).itemAtRow(row))->m_name);
    }
  } tree;
  tree.m_root.m_children.reserve(4);
  auto window = f.window("restore");
  auto outline = std::make_shared<OutlineView>();
  auto box = std::make_shared<TableColumn>();
  box->m_cellKind = "check";
  outline->addTableColumn(box);
  outline->addTableColumn(std::make_shared<TableColumn>());
  outline->setOutlineDataSource(&tree);
  outline->setDelegate(&tree);
  window->contentView()->addSubview(outline);
  outline->reloadData();
  auto event = [&](EEventType type, int32_t row, int64_t key) {
    return f.m_app.sendEvent(Event{type, window->objectId(), outline->objectId(), std::string(), row, 0, key});
  };

  // The page drew two rows: Documents and notes.txt. Documents opens before the clicks arrive.
  const int64_t documents = outline->rowKey(0), notes = outline->rowKey(1);
  EXPECT_NE(documents, notes);
  EXPECT_NE(modelSnapshotJson(f.m_app, 0).find("\"key\":" + std::to_string(notes)), std::string::npos);
  outline->expandItem(outline->itemAtRow(0));
  ASSERT_EQ(outline->numberOfRows(), 4);  // Documents, a.txt, Old, notes.txt
  struct SCase {
    EEventType type;
    int32_t value;
  } cases[] = {{EEventType::clickCheckCell, 0}, {EEventType::selectItem, 0}, {EEventType::doubleClick, 0},
               {EEventType::expandItem, 1}, {EEventType::rightMouseDown, 0}, {EEventType::editCell, 1}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_FALSE(f.m_app.sendEvent(Event{c.type, window->objectId(), outline->objectId(), "x", 1, c.value, notes}));
    EXPECT_EQ(outline->selectedRow(), -1);
  }
  EXPECT_EQ(outline->numberOfRows(), 4);
  EXPECT_TRUE(tree.m_ticked.empty());
  EXPECT_EQ(tree.m_root.m_children[0].m_children[0].m_name, "a.txt");  // not renamed either

  // The same click against the rows as they are now acts on notes.txt, which moved to row 3.
  EXPECT_EQ(outline->rowKey(3), notes);
  EXPECT_TRUE(event(EEventType::clickCheckCell, 3, notes));
  EXPECT_EQ(tree.m_ticked, std::vector<std::string>{"notes.txt"});

  // A name is known by the folders above it too: b.txt in Old is not a b.txt at the top, and a click
  // drawn on the first is dropped once Old closed and the second took its row.
  outline->expandItem(outline->itemAtRow(2));
  tree.m_root.m_children.push_back({"b.txt", {}, false});  // room reserved: no item moves
  outline->reloadData();
  ASSERT_EQ(outline->numberOfRows(), 6);  // Documents, a.txt, Old, b.txt, notes.txt, b.txt
  const int64_t inOld = outline->rowKey(3);
  EXPECT_NE(outline->rowKey(5), inOld);
  outline->collapseItem(outline->itemAtRow(2));
  tree.m_root.m_children.erase(tree.m_root.m_children.begin() + 1);  // notes.txt goes
  outline->reloadData();
  ASSERT_EQ(outline->numberOfRows(), 4);  // Documents, a.txt, Old, b.txt
  EXPECT_FALSE(event(EEventType::clickCheckCell, 3, inOld));
  EXPECT_TRUE(event(EEventType::clickCheckCell, 1, -1));  // no key sent: acts as before
  EXPECT_EQ(tree.m_ticked, (std::vector<std::string>{"notes.txt", "a.txt"}));
  EXPECT_EQ(outline->rowKey(99), -1);
}

}  // namespace
