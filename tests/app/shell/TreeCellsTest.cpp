// The tree view and cells the file trees and the backup list share: the outline's row bands (only on
// the systems that had them), its space key and right click, the icon cache, and the two cells'
// drawings.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/shell/FileSystemNodeItem.h"
#include "app/shell/IconProvider.h"
#include "app/shell/ImageCell.h"
#include "app/shell/StatusCell.h"
#include "app/shell/ZVOutlineView.h"
#include "app/ui/Application.h"
#include "app/ui/Layout.h"
#include "tests/app/ui/UiTestSupport.h"
#include "tests/support/TempFolder.h"

namespace {

// A flat outline of `rows` rows; its delegate records includeClicked:.
struct CFlatSource : ui::Object, ui::IOutlineViewDataSource, ui::ITableViewDelegate {
  static const ui::ClassInfo& staticClassInfo() {
    static const ui::ClassInfo info = ui::ClassBuilder<CFlatSource>("FlatTreeSource", &ui::Object::staticClassInfo())
                                          .action("includeClicked:", &CFlatSource::includeClicked)
                                          .build();
    return info;
  }
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  int32_t numberOfChildrenOfItem(ui::OutlineView&, void* item) override { return item ? 0 : rows; }
  void* child(ui::OutlineView&, int32_t index, void*) override { return &items[static_cast<size_t>(index)]; }
  bool isItemExpandable(ui::OutlineView&, void*) override { return false; }
  std::string objectValue(ui::OutlineView&, ui::TableColumn&, void*) override { return "row"; }
  void includeClicked(ui::Object* sender) { includes.push_back(sender); }
  int32_t rows = 3;
  int items[64] = {};
  std::vector<ui::Object*> includes;
};

struct SVersion {
  SVersion(int32_t major, int32_t minor) { ui::setSystemVersion(major, minor); }
  ~SVersion() { ui::setSystemVersion(10, 12); }
};

// The bands as [top from the view's top, colour index] for a view of height 100, rows of 10.
std::vector<std::pair<double, size_t>> bands(const ui::Graphics& graphics, const ZVOutlineView& view) {
  std::vector<std::pair<double, size_t>> found;
  for (const ui::DrawOperation& op : graphics.operations()) {
    const size_t index = op.m_color == view.colors()[0] ? 0 : 1;
    found.push_back({view.frame().height - op.m_rect.y - op.m_rect.height, index});
  }
  return found;
}

TEST(ZVOutlineViewTest, BandsOnlyOnTheSystemsThatHadThem) {
  CFlatSource source;
  struct SCase {
    int32_t major, minor;
    bool banded;
  } cases[] = {{10, 10, true}, {10, 11, true}, {10, 9, false}, {10, 12, false}, {11, 10, false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    SVersion version(c.major, c.minor);
    ZVOutlineView view;
    view.setFrame(ui::Rect{0, 0, 200, 100});
    view.setRowHeight(10);
    view.setOutlineDataSource(&source);
    view.reloadData();
    EXPECT_EQ(view.colors().empty(), !c.banded);
    view.display();
    EXPECT_EQ(view.lastDrawing().operations().empty(), !c.banded);
  }

  SVersion version(10, 10);
  ZVOutlineView view;
  view.setFrame(ui::Rect{0, 0, 200, 100});
  view.setRowHeight(10);
  view.setOutlineDataSource(&source);
  view.reloadData();
  // Rows 0..2 alternate; the band ending at the last row's bottom repaints it with index rows + 1, and
  // the alternation runs on to one row height past the clip's bottom.
  ui::Graphics background;
  view.drawBackgroundInClipRect(background, ui::Rect{0, 0, 200, 50});
  EXPECT_EQ(bands(background, view), (std::vector<std::pair<double, size_t>>{
                                          {0, 0}, {10, 1}, {20, 0}, {20, 0}, {30, 1}, {40, 0}, {50, 1}}));
  // Elastic scrolling above the first row: bands -1, -2 continue the alternation upwards.
  ui::Graphics above;
  view.drawBackgroundInClipRect(above, ui::Rect{0, -15, 200, 20});
  EXPECT_EQ(bands(above, view), (std::vector<std::pair<double, size_t>>{
                                     {0, 0}, {-10, 1}, {-20, 0}, {20, 0}}));
  // The grid draws no lines, only the bands below the last row down to the clip's bottom.
  ui::Graphics grid;
  view.drawGridInClipRect(grid, ui::Rect{0, 0, 200, 50});
  EXPECT_EQ(bands(grid, view), (std::vector<std::pair<double, size_t>>{{20, 0}, {30, 1}, {40, 0}}));
  // No rows at all: the bands start at the top.
  source.rows = 0;
  view.reloadData();
  ui::Graphics empty;
  view.drawGridInClipRect(empty, ui::Rect{0, 0, 200, 20});
  EXPECT_EQ(bands(empty, view), (std::vector<std::pair<double, size_t>>{{-10, 1}, {0, 0}, {10, 1}}));
}

TEST(ZVOutlineViewTest, SpaceClicksTheIncludeBoxAndARightClickSelectsOnlyItsRow) {
  uitest::SUiFixture f;
  CFlatSource source;
  auto menu = std::make_shared<ui::Menu>();
  ui::MenuItem* file = menu->addItem("File", "", ZVOutlineView::kRowMenuTag);
  file->m_submenu = std::make_shared<ui::Menu>();
  file->m_submenu->addItem("Restore", "restore:");
  f.m_app.setMainMenu(menu);
  auto window = f.window("Files");
  auto view = std::make_shared<ZVOutlineView>();
  view->setOutlineDataSource(&source);
  view->setDelegate(&source);
  window->contentView()->addSubview(view);
  view->reloadData();

  // Space in the focused outline clicks the selected row's include box; other keys are not its.
  EXPECT_TRUE(window->makeFirstResponder(view.get()));
  EXPECT_TRUE(f.m_driver.key(view.get(), " "));
  EXPECT_FALSE(f.m_driver.key(view.get(), "a"));
  EXPECT_EQ(source.includes, (std::vector<ui::Object*>{nullptr}));

  view->selectRowIndexes(0);
  EXPECT_TRUE(f.m_driver.rightClick(view.get(), 2));
  EXPECT_EQ(f.m_app.contextMenu().m_menu, file->m_submenu);
  EXPECT_EQ(view->selectedRow(), 2);
  // Below the last row: no menu, the selection stays.
  EXPECT_FALSE(f.m_driver.rightClick(view.get(), 3));
  EXPECT_FALSE(f.m_driver.rightClick(view.get(), -1));
  EXPECT_EQ(view->selectedRow(), 2);
  // Without the row menu in the main menu the row is still selected, but no menu comes.
  f.m_app.setMainMenu(std::make_shared<ui::Menu>());
  EXPECT_FALSE(f.m_driver.rightClick(view.get(), 1));
  EXPECT_EQ(view->selectedRow(), 1);
}

// In-place editing reaches the data source only for an editable, shown column and an existing row.
TEST(ZVOutlineViewTest, EditsInPlaceOnlyEditableColumnsOfExistingRows) {
  uitest::SUiFixture f;
  struct CEdits : CFlatSource {
    void setObjectValue(ui::OutlineView&, const std::string& value, ui::TableColumn& column, void* item) override {
      edits.push_back(column.m_identifier + ":" + std::to_string(static_cast<int*>(item) - items) + ":" + value);
    }
    std::vector<std::string> edits;
  } source;
  auto window = f.window("Files");
  auto view = std::make_shared<ZVOutlineView>();
  for (auto [identifier, editable, hidden] : std::vector<std::tuple<const char*, bool, bool>>{
           {"name", true, false}, {"size", false, false}, {"kind", true, true}}) {
    auto column = std::make_shared<ui::TableColumn>();
    column->m_identifier = identifier;
    column->m_editable = editable;
    column->m_hidden = hidden;
    view->addTableColumn(column);
  }
  view->setOutlineDataSource(&source);
  window->contentView()->addSubview(view);
  view->reloadData();
  struct SCase {
    int32_t row, column;
    bool taken;
  } cases[] = {{1, 0, true}, {1, 1, false}, {1, 2, false}, {3, 0, false}, {-1, 0, false}, {0, 3, false}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "/" + std::to_string(c.column));
    EXPECT_EQ(f.m_driver.editCell(view.get(), c.row, c.column, "<b>new</b>"), c.taken);
  }
  EXPECT_EQ(source.edits, (std::vector<std::string>{"name:1:<b>new</b>"}));
}

TEST(IconProviderTest, LooksUpEachExtensionOrTopLevelPathOnce) {
  testsupport::CTempFolder folder;
  std::vector<std::string> asked;
  IconProvider::SWorkspace counting = IconProvider::workspaceIcons();
  auto file = counting.iconForFile;
  auto type = counting.iconForFileType;
  counting.iconForFile = [&](const std::string& path) { asked.push_back("file " + path); return file(path); };
  counting.iconForFileType = [&](const std::string& key) { asked.push_back("type " + key); return type(key); };
  IconProvider provider(counting);
  const std::string volume = folder.path();
  struct SCase {
    std::string path;
    bool folder, pathImage;
    std::string icon;
    std::vector<std::string> asked;  // new look-ups of this call
  } cases[] = {
      {"/a/b.txt", false, false, "ext:txt", {"type fldr", "type txt"}},
      {"/c/d.TXT", false, false, "ext:TXT", {"type TXT"}},
      {"/c/e.txt", false, false, "ext:txt", {}},
      {"/a/README", false, false, "ext:", {"type "}},
      {"/b/Makefile", false, false, "ext:", {}},  // every file without an extension shares one entry
      {"/a/.profile", false, false, "ext:", {}},
      {"/a/photos.d", true, false, "folder", {}},  // a folder row: the generic folder icon, whatever it is
      {volume, true, true, "path:" + volume, {"file " + volume}},
      {volume, true, true, "path:" + volume, {}},
      {"/no/such/volume", true, true, "ext:/no/such/volume", {"file /no/such/volume", "type /no/such/volume"}},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.path);
    asked.clear();
    EXPECT_EQ(provider.imageWithPath(c.path, c.folder, c.pathImage), c.icon);
    EXPECT_EQ(asked, c.asked);
  }
  // A look-up that finds nothing is not kept: the next call asks again.
  IconProvider bare(IconProvider::SWorkspace{[&](const std::string&) { asked.push_back("file"); return std::string(); },
                                             [&](const std::string&) { asked.push_back("type"); return std::string(); }});
  asked.clear();
  EXPECT_EQ(bare.imageWithPath("/x.y", false, false), "");
  EXPECT_EQ(bare.imageWithPath("/z.y", false, false), "");
  EXPECT_EQ(asked, (std::vector<std::string>{"type", "type", "type"}));
}

TEST(TreeCellsTest, ImageAndStatusCellsDrawTheirRules) {
  const ui::Rect frame{0, 0, 200, 26};
  struct SCase {
    const char* what;
    std::string icon;
    bool offset;
    double textX;
    size_t operations;
  } cases[] = {{"icon", "statusOk.png", false, 20, 2}, {"offset without icon", "", true, 20, 1}, {"plain", "", false, 0, 1}};
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.what);
    ImageCell cell;
    cell.setIcon(c.icon);
    cell.setOffset(c.offset);
    cell.setPoint(ui::Point{-4, 5});
    ui::Cell shown;
    cell.drawWithFrame(shown, "<b>name</b>", frame);
    ASSERT_EQ(shown.m_drawing.operations().size(), c.operations);
    EXPECT_EQ(shown.m_drawing.operations()[0].m_text, "<b>name</b>");
    EXPECT_EQ(shown.m_drawing.operations()[0].m_rect.x, c.textX);
    EXPECT_EQ(shown.m_image, c.icon);
    if (c.operations == 2) {
      const ui::DrawOperation& icon = shown.m_drawing.operations()[1];
      // x = slice's left + point.x + 4, 5 points below the top, 16 x 16, source-over at full opacity.
      EXPECT_EQ(icon.m_rect, (ui::Rect{0, 26 - 5 - 16, 16, 16}));
      EXPECT_EQ(icon.m_operation, 2);
      EXPECT_EQ(icon.m_size, 1.0);
    }
    // The expansion tool tip shows the text alone.
    ui::Cell tip;
    cell.drawWithExpansionFrame(tip, "<b>name</b>", frame);
    ASSERT_EQ(tip.m_drawing.operations().size(), 1u);
    EXPECT_EQ(tip.m_drawing.operations()[0].m_rect.x, 0);
    // A copy keeps the icon and the offset.
    std::shared_ptr<ImageCell> copy = cell.copy();
    EXPECT_EQ(copy->icon(), c.icon);
    EXPECT_EQ(copy->offset(), c.offset);
  }
  for (uint8_t state : {0, 1, 2, 3}) {
    SCOPED_TRACE(static_cast<int>(state));
    StatusCell cell;
    EXPECT_EQ(cell.state(), 0);
    cell.setState(state);
    EXPECT_EQ(cell.copy()->state(), state);
    ui::Cell shown;
    cell.drawWithFrame(shown, "Included", frame);
    const auto& ops = shown.m_drawing.operations();
    ASSERT_EQ(ops.size(), state == 2 ? 2u : 1u);
    if (state == 2) {
      EXPECT_EQ(ops[0].m_rect, frame);
      EXPECT_EQ(ops[0].m_color, StatusCell::kHighlightColor);
    }
    EXPECT_EQ(ops.back().m_text, "Included");
  }
  // The row item of a node points at it without owning it.
  CDPFileSystemNode node;
  auto item = std::make_shared<FileSystemNodeItem>(&node);
  EXPECT_EQ(nodeOfItem(static_cast<IDPFileSystemItem*>(item.get())), &node);
  EXPECT_EQ(FileSystemNodeItem().m_node, nullptr);
  EXPECT_EQ(nodeOfItem(nullptr), nullptr);
}

}  // namespace
