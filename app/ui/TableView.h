// Tables and outlines. A table asks its data source for the number of rows and for each shown cell's
// value; an outline asks for the children of each expanded item, so items are made only for the rows
// that exist, and children only when their parent is expanded. display() fills the cells of the
// visible rows (and only those), letting the delegate adjust each cell (text, image, enabled, check
// state, drawing) as it would before drawing; the window page shows exactly these cells.
//
// Items of an outline are identity-compared pointers that the data source owns; the outline keeps the
// expanded set by pointer, so a data source gives one stable pointer per node.
//
// Threads: main thread only. Data sources and delegates are not owned.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/Controls.h"

namespace ui {

class TableView;
class OutlineView;

class TableColumn : public Object {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  std::string m_identifier;
  std::string m_headerTitle;  // the header cell's text
  double m_width = 100;
  bool m_hidden = false;
  bool m_editable = false;
  std::string m_cellKind;     // "text" (default), "check", "image" or a cell class the page draws from its drawing
  TableView* m_tableView = nullptr;
  void changed();
};

// One shown cell, as the data source and the delegate made it.
struct Cell {
  std::string m_text;
  std::string m_image;
  bool m_enabled = true;
  int32_t m_state = 0;  // check cells: 0 off, 1 on, -1 mixed
  bool m_highlighted = false;
  Graphics m_drawing;  // a custom cell's drawing, in the cell's own coordinates
};

class ITableViewDataSource {
 public:
  virtual ~ITableViewDataSource() = default;
  virtual int32_t numberOfRowsInTableView(TableView& table) = 0;
  virtual std::string objectValue(TableView& table, TableColumn& column, int32_t row) = 0;
  // An edited cell (in-place rename); the default keeps nothing.
  virtual void setObjectValue(TableView& table, const std::string& value, TableColumn& column, int32_t row) {
    (void)table, (void)value, (void)column, (void)row;
  }
};

class ITableViewDelegate {
 public:
  virtual ~ITableViewDelegate() = default;
  virtual void willDisplayCell(TableView& table, Cell& cell, TableColumn& column, int32_t row) {
    (void)table, (void)cell, (void)column, (void)row;
  }
  virtual void tableViewSelectionDidChange(TableView& table) { (void)table; }
  virtual bool shouldSelectRow(TableView& table, int32_t row) { (void)table, (void)row; return true; }
  // A table with variable row heights (setUsesVariableRowHeights) asks this for every row and column
  // when its grid is stale and takes the largest over the columns; the default is the table's rowHeight.
  virtual double heightOfRow(TableView& table, int32_t row, TableColumn& column);
  // A column's width changed (setColumnWidth, or the table's width through its last column); the grid
  // is stale and the table tiled again once this returns.
  virtual void tableViewColumnDidResize(TableView& table, TableColumn& column) { (void)table, (void)column; }
  // A person pressed the button of a "button" cell (the cell's text is its title; no text, no button).
  virtual void cellButtonPressed(TableView& table, TableColumn& column, int32_t row) { (void)table, (void)column, (void)row; }
  // A person clicked the check box of a "check" cell; the row is selected by then. The delegate toggles
  // what the box stands for; the table does not change the cell's state itself.
  virtual void checkCellClicked(TableView& table, TableColumn& column, int32_t row) { (void)table, (void)column, (void)row; }
};

class TableView : public Control {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "table"; }

  void addTableColumn(const std::shared_ptr<TableColumn>& column);
  const std::vector<std::shared_ptr<TableColumn>>& tableColumns() const { return m_columns; }
  TableColumn* columnWithIdentifier(const std::string& identifier) const;

  ITableViewDataSource* dataSource() const { return m_dataSource; }
  void setDataSource(ITableViewDataSource* source) {
    if (source != m_dataSource) m_gridCalculated = false;
    m_dataSource = source;
  }
  ITableViewDelegate* delegate() const { return m_delegate; }
  void setDelegate(ITableViewDelegate* delegate) { m_delegate = delegate; }

  // Asks the data source again for everything; keeps the selection when its row still exists.
  virtual void reloadData();
  virtual int32_t numberOfRows() const { return m_rowCount; }
  // -1 when no row is selected.
  int32_t selectedRow() const { return m_selectedRow; }
  // Selects one row (extending is not kept: one row at a time); -1 or a row outside clears the
  // selection unless empty selection is not allowed. Tells the delegate when it changed.
  void selectRowIndexes(int32_t row, bool extend = false);
  void deselectAll();
  bool allowsEmptySelection() const { return m_allowsEmptySelection; }
  void setAllowsEmptySelection(bool allows) { m_allowsEmptySelection = allows; }
  // Asks for the row to be shown; recorded and sent to the page.
  void scrollRowToVisible(int32_t row);
  int32_t scrolledToRow() const { return m_scrolledTo; }
  const std::string& doubleAction() const { return m_doubleAction; }
  void setDoubleAction(const std::string& action) { m_doubleAction = action; }
  // The height of every row in points (the page draws rows this tall; cells that draw several lines
  // lay them out in it). Layouts give it as "rowHeight".
  double rowHeight() const { return m_rowHeight; }
  void setRowHeight(double height) {
    m_rowHeight = height;
    changed();
  }

  // ---- row geometry ----
  // Coordinates are the table's own, y growing downwards from the top of row 0. Row i takes its height
  // plus the vertical intercell spacing s; with variable heights the delegate gives each height
  // (heightOfRow), else every row is rowHeight high. The heights and tops (the grid) are worked out
  // only when the grid is stale (reload, data source, spacing, columns, widths, noteHeightOfRowsChanged)
  // and the geometry is asked; every other question is answered from them.
  bool usesVariableRowHeights() const { return m_variableHeights; }
  void setUsesVariableRowHeights(bool variable);
  // Horizontal and vertical spacing between cells (none unless set).
  Size intercellSpacing() const { return m_spacing; }
  void setIntercellSpacing(const Size& spacing);
  // The heights changed (a row was expanded): the grid is worked out again and the rows redrawn.
  void noteHeightOfRowsChanged();
  // Works out a stale grid (recalculateGrid).
  void tile();
  void recalculateGrid();
  // The largest height the delegate gives for the row over the columns (0 without columns).
  double maxHeightInRow(int32_t row);
  // A row's rectangle: x 0, the table's width, its top, its height plus s. The zero rectangle for a
  // negative row or a table without rows; past the last row: below the last row, as high as it.
  Rect rectOfRow(int32_t row);
  // The first row whose bottom (top + height + s) lies below the point; -1 below every row.
  int32_t rowAtPoint(const Point& point);
  // The rows the rectangle touches as (first, count): from the first row whose bottom lies below the
  // rectangle's top to the first whose bottom reaches its bottom (or the last row); (0, 0) when none.
  std::pair<int32_t, int32_t> rowsInRect(const Rect& rect);
  // A cell's frame: the column's x plus half the horizontal spacing and its width less the spacing;
  // inside the grid the row's top plus half the vertical spacing and the row's height, else the
  // column's whole height. The zero rectangle for a column outside the table.
  Rect frameOfCellAtColumn(int32_t column, int32_t row);
  // Sets one row's height in the grid and moves the rows below; refused (false) for a row outside the
  // table or a height not above 0. The grid's heights until it is next worked out.
  bool setHeightOfRow(int32_t row, double height);
  // Gives a column a new width: the grid goes stale, the delegate is told, the table tiled.
  void setColumnWidth(TableColumn& column, double width);
  // The last shown column takes a change of the table's width, as a resized window's table does.
  void resizeSubviewsWithOldSize(const Size& oldSize) override;
  // Fills the cells of one shown row again (its cells ask the delegate afresh); no tile.
  void reloadDataForRow(int32_t row);

  // How many rows fit (the rows display() fills start at the first visible row).
  int32_t firstVisibleRow() const { return m_firstVisible; }
  int32_t visibleRowCount() const { return m_visibleCount; }
  void setVisibleRows(int32_t first, int32_t count);
  // Fills the cells of the visible rows; cells() holds them afterwards, row by row, one per column.
  void display();
  const std::vector<std::vector<Cell>>& cells() const { return m_cells; }

  // A person clicked a row (selects it, then sends the action), double-clicked it (selects it,
  // then sends the double action), or edited a cell.
  void userSelectRow(int32_t row);
  void userDoubleClick(int32_t row);
  // A person scrolled: the shown rows begin at `first`, kept within the rows (the last window of rows
  // when it lies past them), and their cells are filled.
  void userScrollToRow(int32_t first);
  // A right click: on a row it selects that row alone (the delegate may refuse, as for a left click)
  // and answers the view's menu; below the last row (or -1) it answers no menu and keeps the selection.
  std::shared_ptr<Menu> menuForEvent(int32_t row) override;
  // A person edited the cell of the row in the column (index among the columns) in place: refused
  // (false, nothing changes) for a row or column outside the table or a column that is not editable;
  // otherwise the data source gets the text and the cells are filled again.
  bool userEditCell(int32_t row, int32_t column, const std::string& value);
  // A person pressed the button cell of the row in the column (index among the columns): refused
  // (false) outside the table, for a column not of kind "button" or a cell that shows no button.
  bool userPressCellButton(int32_t row, int32_t column);
  // A click on the check box of row `row` in the "check" column `column`: selects the row as a click on
  // it does, then tells the delegate (checkCellClicked). A box the row does not show, or shows disabled,
  // takes no click: false, nothing changed. Main thread.
  bool userClickCheckCell(int32_t row, int32_t column);
  // What names row `row` to a person: a digest (0 … 2^32-1) of the text its first text column shows
  // (the first shown column that is no check box, button or image) and, in an outline, of the rows it
  // lies under. The page sends it back with an event on the row, so an event the page made against rows
  // since changed is told from one on the row still there. -1 for a row outside the table. Main thread.
  int64_t rowKey(int32_t row);
  // Whether an event on `row` carrying `key` (as rowKey gave it when the page drew the row; below 0: no
  // key was sent) still names that row. An event that does not is dropped whole. Main thread.
  bool acceptsRowEvent(int32_t row, int64_t key) { return key < 0 || rowKey(row) == key; }

 protected:
  // Hands an edited value to the data source; the outline hands it with the row's item.
  virtual void setValueAt(TableColumn& column, int32_t row, const std::string& value);
  // The value of one cell; the outline asks its own data source.
  virtual std::string valueAt(TableColumn& column, int32_t row);
  // The rows row `row` lies under, nearest first (none in a table).
  virtual std::vector<int32_t> ancestorRows(int32_t row) const { (void)row; return {}; }
  // The selected item's row moved to `row` (rows came or went before it): the same selection, so
  // the delegate is not told.
  void moveSelectedRow(int32_t row) {
    m_selectedRow = row;
    changed();
  }
  std::vector<std::shared_ptr<TableColumn>> m_columns;
  int32_t m_rowCount = 0;
  bool m_gridCalculated = false;

 private:
  ITableViewDataSource* m_dataSource = nullptr;
  ITableViewDelegate* m_delegate = nullptr;
  int32_t m_selectedRow = -1;
  bool m_allowsEmptySelection = true;
  int32_t m_scrolledTo = -1;
  std::string m_doubleAction;
  double m_rowHeight = 19;
  int32_t m_firstVisible = 0;
  int32_t m_visibleCount = 50;
  std::vector<std::vector<Cell>> m_cells;
  bool m_variableHeights = false;
  Size m_spacing;
  std::vector<double> m_rowHeights;  // one per row once worked out
  std::vector<double> m_rowOrigins;  // the top of each row
};

class IOutlineViewDataSource {
 public:
  virtual ~IOutlineViewDataSource() = default;
  // item null: the root.
  virtual int32_t numberOfChildrenOfItem(OutlineView& outline, void* item) = 0;
  virtual void* child(OutlineView& outline, int32_t index, void* item) = 0;
  virtual bool isItemExpandable(OutlineView& outline, void* item) = 0;
  virtual std::string objectValue(OutlineView& outline, TableColumn& column, void* item) = 0;
  // An edited cell of an editable column (in-place rename); the default keeps nothing.
  virtual void setObjectValue(OutlineView& outline, const std::string& value, TableColumn& column, void* item) {
    (void)outline, (void)value, (void)column, (void)item;
  }
  // The item's row was collapsed and the rows below it are gone from the outline; the default does
  // nothing.
  virtual void itemDidCollapse(OutlineView& outline, void* item) { (void)outline, (void)item; }
};

class OutlineView : public TableView {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "outline"; }

  IOutlineViewDataSource* outlineDataSource() const { return m_source; }
  void setOutlineDataSource(IOutlineViewDataSource* source) { m_source = source; }

  // Rebuilds the rows from the root, keeping expanded what was expanded.
  void reloadData() override;
  // Rebuilds the rows below one item (null: the root) and, with children, forgets nothing else.
  void reloadItem(void* item, bool reloadChildren);
  void expandItem(void* item, bool expandChildren = false);
  void collapseItem(void* item);
  bool isItemExpanded(void* item) const { return m_expanded.count(item) != 0; }
  bool isExpandable(void* item) const;
  // -1 when the item has no row.
  int32_t levelForItem(void* item) const;
  int32_t rowForItem(void* item) const;
  void* itemAtRow(int32_t row) const;
  int32_t numberOfRows() const override { return static_cast<int32_t>(m_rows.size()); }

  // A person expanded or collapsed the item of a row.
  void userExpandRow(int32_t row, bool expand);

 protected:
  std::string valueAt(TableColumn& column, int32_t row) override;
  std::vector<int32_t> ancestorRows(int32_t row) const override;
  void setValueAt(TableColumn& column, int32_t row, const std::string& value) override;

 private:
  struct SRow {
    void* m_item;
    int32_t m_level;
    bool m_expandable;
  };
  void appendChildren(void* item, int32_t level, std::vector<SRow>& rows, int depth);
  IOutlineViewDataSource* m_source = nullptr;
  std::vector<SRow> m_rows;
  std::set<void*> m_expanded;
};

}  // namespace ui
