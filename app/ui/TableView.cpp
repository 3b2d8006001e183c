/*
 * Keeps a table's row count, selection, filled cells and row grid, and turns a person's gestures
 * into changes of them. display() fills the visible cells from the data source and lets the
 * delegate adjust each one. The grid of heights and origins is built on demand by tile(), so
 * whatever alters it only clears m_gridCalculated. The outline flattens its expanded tree into
 * rows and supplies its own valueAt, setValueAt and ancestorRows, which lets it share the table's
 * handling of rows.
 */
#include "app/ui/TableView.h"

#include <algorithm>

namespace ui {

const ClassInfo& TableColumn::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TableColumn>("TableColumn", &Object::staticClassInfo()).build();
  return info;
}

// A column in a table reports through the table; one not yet added has only its own version to
// raise.
void TableColumn::changed() {
  if (m_tableView) m_tableView->changed();
  else nextModelVersion();
}

const ClassInfo& TableView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TableView>("TableView", &Control::staticClassInfo()).build();
  return info;
}

double ITableViewDelegate::heightOfRow(TableView& table, int32_t row, TableColumn& column) {
  (void)row, (void)column;
  return table.rowHeight();
}

void TableView::addTableColumn(const std::shared_ptr<TableColumn>& column) {
  column->m_tableView = this;
  m_gridCalculated = false;
  m_columns.push_back(column);
  changed();
}

TableColumn* TableView::columnWithIdentifier(const std::string& identifier) const {
  for (auto& column : m_columns)
    if (column->m_identifier == identifier) return column.get();
  return nullptr;
}

void TableView::reloadData() {
  m_gridCalculated = false;
  m_rowCount = m_dataSource ? std::max(m_dataSource->numberOfRowsInTableView(*this), 0) : 0;
  // A selection past the new end is dropped without telling the delegate. After shrinking from 10
  // rows to 4, selection 6 becomes -1, while selection 2 stays at row 2 whatever that row now
  // holds.
  if (m_selectedRow >= m_rowCount) m_selectedRow = -1;
  display();
}

void TableView::selectRowIndexes(int32_t row, bool extend) {
  (void)extend;
  // A row out of range is a request to clear the selection, and is ignored where an empty
  // selection is not allowed. The delegate is not asked for permission to clear.
  if (row < 0 || row >= numberOfRows()) {
    if (!m_allowsEmptySelection) return;
    row = -1;
  }
  if (row >= 0 && m_delegate && !m_delegate->shouldSelectRow(*this, row)) return;
  if (row == m_selectedRow) return;
  // Stored before the delegate is told, so it reads the new row. The cells keep their old
  // highlight until display() runs, which is why callers in this code follow up with it.
  m_selectedRow = row;
  changed();
  if (m_delegate) m_delegate->tableViewSelectionDidChange(*this);
}

void TableView::deselectAll() {
  if (!m_allowsEmptySelection || m_selectedRow < 0) return;
  m_selectedRow = -1;
  changed();
  if (m_delegate) m_delegate->tableViewSelectionDidChange(*this);
}

void TableView::scrollRowToVisible(int32_t row) {
  m_scrolledTo = row;
  // A row outside the shown range becomes the last one shown: with 10 visible, row 25 makes row 16
  // the first. Near the top the result stops at 0, so row 3 shows rows 0 to 9.
  if (row >= 0 && (row < m_firstVisible || row >= m_firstVisible + m_visibleCount))
    m_firstVisible = std::max(0, row - m_visibleCount + 1);
  changed();
}

// Only records the range; the cells follow at the next display().
void TableView::setVisibleRows(int32_t first, int32_t count) {
  m_firstVisible = std::max(first, 0);
  m_visibleCount = std::max(count, 0);
}

std::string TableView::valueAt(TableColumn& column, int32_t row) {
  return m_dataSource ? m_dataSource->objectValue(*this, column, row) : std::string();
}

void TableView::display() {
  // The page draws the shown rows at their heights: a variable grid is worked out first, and a
  // delegate that prepares rows as it measures them has done so before their cells are filled.
  if (m_variableHeights) tile();
  m_cells.clear();
  const int32_t rows = numberOfRows();
  const int32_t end = std::min(rows, m_firstVisible + m_visibleCount);
  // Line i of m_cells belongs to row m_firstVisible + i; the lookups by row elsewhere depend on
  // this offset.
  for (int32_t row = m_firstVisible; row < end; ++row) {
    std::vector<Cell> line;
    for (auto& column : m_columns) {
      Cell cell;
      if (column->m_hidden) {
        // A hidden column still gets an empty cell, so that a cell's index in its line equals its
        // column's index.
        line.push_back(cell);
        continue;
      }
      cell.m_text = valueAt(*column, row);
      if (column->m_cellKind == "check") cell.m_state = cell.m_text == "1" ? 1 : cell.m_text == "-1" ? -1 : 0;
      cell.m_highlighted = row == m_selectedRow;
      // Called last, so the delegate can override the text, state and highlight set above. A check
      // state is derived from the data source's text and does not follow a text the delegate
      // changes here.
      if (m_delegate) m_delegate->willDisplayCell(*this, cell, *column, row);
      line.push_back(cell);
    }
    m_cells.push_back(line);
  }
  changed();
}

// Identifies a row by what it shows rather than by its number. Rows with equal texts, on the path
// above them too, share a key. The 32-bit digest widens to a non-negative number, so -1 stays free
// to mean no row.
int64_t TableView::rowKey(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return -1;
  // The first visible column that shows plain text stands for the row. Without one only the number
  // of rows on the path is hashed.
  TableColumn* named = nullptr;
  for (auto& column : m_columns)
    if (!column->m_hidden && column->m_cellKind != "check" && column->m_cellKind != "button" &&
        column->m_cellKind != "image") {
      named = column.get();
      break;
    }
  // FNV-1a over the shown texts of the row and the rows above it in the tree, each ended by a 0 byte.
  uint32_t digest = 2166136261u;
  auto add = [&digest](const std::string& text) {
    for (unsigned char c : text) digest = (digest ^ c) * 16777619u;
    // The xor with 0 changes nothing but the multiplication does, so "ab", "c" and "a", "bc" feed
    // different sequences.
    digest = (digest ^ 0u) * 16777619u;
  };
  std::vector<int32_t> rows{row};
  // Adding the parents separates two rows both called "Notes" under different parents.
  for (int32_t above : ancestorRows(row)) rows.push_back(above);
  for (int32_t line : rows) {
    if (!named) break;
    Cell cell;
    cell.m_text = valueAt(*named, line);
    // The delegate may replace the text, and the key has to cover the text as drawn.
    if (m_delegate) m_delegate->willDisplayCell(*this, cell, *named, line);
    add(cell.m_text);
  }
  add(std::to_string(rows.size()));
  return digest;
}

void TableView::reloadDataForRow(int32_t row) {
  // Rows without a filled line are skipped; display() fills them when they come into view. The
  // grid is left alone, so a row whose height changes needs noteHeightOfRowsChanged.
  if (row < m_firstVisible || row >= numberOfRows()) return;
  const size_t line = static_cast<size_t>(row - m_firstVisible);
  if (line >= m_cells.size()) return;
  // Bounded by the line as well, because a column added since the last display() has no cell in it
  // yet.
  for (size_t i = 0; i < m_columns.size() && i < m_cells[line].size(); ++i) {
    TableColumn& column = *m_columns[i];
    Cell cell;
    if (!column.m_hidden) {
      cell.m_text = valueAt(column, row);
      if (column.m_cellKind == "check") cell.m_state = cell.m_text == "1" ? 1 : cell.m_text == "-1" ? -1 : 0;
      cell.m_highlighted = row == m_selectedRow;
      if (m_delegate) m_delegate->willDisplayCell(*this, cell, column, row);
    }
    m_cells[line][i] = cell;
  }
  changed();
}

void TableView::setUsesVariableRowHeights(bool variable) {
  if (variable == m_variableHeights) return;
  m_variableHeights = variable;
  m_gridCalculated = false;
  changed();
}

void TableView::setIntercellSpacing(const Size& spacing) {
  if (spacing.width == m_spacing.width && spacing.height == m_spacing.height) return;
  m_spacing = spacing;
  m_gridCalculated = false;
  changed();
}

void TableView::noteHeightOfRowsChanged() {
  m_gridCalculated = false;
  display();
}

void TableView::tile() {
  if (!m_gridCalculated) recalculateGrid();
}

// The tallest visible column decides: wishes of 17 and 34 give 34. With no visible column the
// height is 0.
double TableView::maxHeightInRow(int32_t row) {
  double height = 0;
  for (auto& column : m_columns) {
    if (column->m_hidden) continue;
    double h = m_variableHeights && m_delegate ? m_delegate->heightOfRow(*this, row, *column) : m_rowHeight;
    height = std::max(height, h);
  }
  return height;
}

void TableView::recalculateGrid() {
  // Marked first: a delegate that asks for geometry while it measures gets the grid as it stands.
  m_gridCalculated = true;
  const auto rows = static_cast<size_t>(std::max(numberOfRows(), 0));
  m_rowHeights.resize(rows);
  m_rowOrigins.resize(rows);
  double sum = 0;
  for (size_t i = 0; i < rows; ++i) {
    const double h = maxHeightInRow(static_cast<int32_t>(i));
    m_rowHeights[i] = h;
    // Heights of 20, 34 and 20 with a spacing of 2 give origins 0, 22 and 58. Spacing belongs to
    // the row above it.
    m_rowOrigins[i] = sum;
    sum += h + m_spacing.height;
  }
}

Rect TableView::rectOfRow(int32_t row) {
  if (row < 0) return Rect{};
  tile();
  if (m_rowHeights.empty()) return Rect{};
  const double width = frame().width;
  const auto i = static_cast<size_t>(row);
  if (i < m_rowHeights.size()) return Rect{0, m_rowOrigins[i], width, m_rowHeights[i] + m_spacing.height};
  const double lastHeight = m_rowHeights.back();
  return Rect{0, m_rowOrigins.back() + lastHeight, width, lastHeight};
}

int32_t TableView::rowAtPoint(const Point& point) {
  tile();
  // Tops grow with the rows: the first row whose bottom lies below the point.
  auto bottom = [this](size_t i) { return m_rowOrigins[i] + m_rowHeights[i] + m_spacing.height; };
  size_t low = 0, high = m_rowHeights.size();
  while (low < high) {
    const size_t middle = (low + high) / 2;
    if (point.y < bottom(middle)) high = middle;
    else low = middle + 1;
  }
  return low < m_rowHeights.size() ? static_cast<int32_t>(low) : -1;
}

std::pair<int32_t, int32_t> TableView::rowsInRect(const Rect& rect) {
  tile();
  if (m_rowHeights.empty()) return {0, 0};
  auto bottom = [this](size_t i) { return m_rowOrigins[i] + m_rowHeights[i] + m_spacing.height; };
  size_t first = 0;
  {
    size_t low = 0, high = m_rowHeights.size();
    while (low < high) {
      const size_t middle = (low + high) / 2;
      if (bottom(middle) > rect.y) high = middle;
      else low = middle + 1;
    }
    first = low;
  }
  if (first >= m_rowHeights.size()) return {0, 0};
  // The answer is a first row and a count, not a last row. With bottoms at 22, 58 and 80, a rect
  // from y 10 to 40 gives {0, 2}. A rect ending exactly on a row's bottom does not take in the
  // next row.
  size_t last = first;
  while (bottom(last) < rect.y + rect.height && last + 1 < m_rowHeights.size()) ++last;
  return {static_cast<int32_t>(first), static_cast<int32_t>(last - first + 1)};
}

Rect TableView::frameOfCellAtColumn(int32_t column, int32_t row) {
  if (column < 0 || column >= static_cast<int32_t>(m_columns.size())) return Rect{};
  tile();
  double x = 0;
  for (int32_t i = 0; i < column; ++i)
    if (!m_columns[static_cast<size_t>(i)]->m_hidden) x += m_columns[static_cast<size_t>(i)]->m_width + m_spacing.width;
  // Whole-number halves: a spacing of 3 insets the cell by 1.
  const double halfWidth = static_cast<double>(static_cast<int64_t>(m_spacing.width) / 2);
  const double halfHeight = static_cast<double>(static_cast<int64_t>(m_spacing.height) / 2);
  // A row without a grid entry keeps this y of 0 and the full view height.
  Rect cell{x + halfWidth, 0, m_columns[static_cast<size_t>(column)]->m_width - m_spacing.width, frame().height};
  if (row >= 0 && static_cast<size_t>(row) < m_rowHeights.size()) {
    cell.y = m_rowOrigins[static_cast<size_t>(row)] + halfHeight;
    cell.height = m_rowHeights[static_cast<size_t>(row)];
  }
  return cell;
}

bool TableView::setHeightOfRow(int32_t row, double height) {
  tile();
  // Written as !(height > 0) so that NaN is refused along with zero and negative heights.
  if (row < 0 || static_cast<size_t>(row) >= m_rowHeights.size() || !(height > 0)) return false;
  const auto i = static_cast<size_t>(row);
  const double difference = height - m_rowHeights[i];
  if (difference == 0) return true;
  m_rowHeights[i] = height;
  // Raising row 1 from 34 to 40 moves an origin of 58 below it to 64. The set height lasts until
  // the grid is next recalculated, which measures the row afresh.
  for (size_t j = i + 1; j < m_rowOrigins.size(); ++j) m_rowOrigins[j] += difference;
  changed();
  return true;
}

void TableView::setColumnWidth(TableColumn& column, double width) {
  if (column.m_width == width) return;
  column.m_width = width;
  // Cleared before the delegate is told, so any geometry it asks for is measured with the new
  // width.
  m_gridCalculated = false;
  if (m_delegate) m_delegate->tableViewColumnDidResize(*this, column);
  display();
}

void TableView::resizeSubviewsWithOldSize(const Size& oldSize) {
  // A table first placed keeps the widths its layout gave the columns.
  const double difference = frame().width - oldSize.width;
  if (difference == 0 || oldSize.width == 0) return;
  for (auto it = m_columns.rbegin(); it != m_columns.rend(); ++it) {
    if ((*it)->m_hidden) continue;
    // Only the last visible column absorbs the change. If the view narrows by 40 and that column
    // is 30 wide, it stops at 0 and the other columns keep their widths.
    setColumnWidth(**it, std::max((*it)->m_width + difference, 0.0));
    return;
  }
}

bool TableView::userPressCellButton(int32_t row, int32_t column) {
  if (row < 0 || row >= numberOfRows() || column < 0 || column >= static_cast<int32_t>(m_columns.size())) return false;
  TableColumn& pressed = *m_columns[static_cast<size_t>(column)];
  if (pressed.m_cellKind != "button" || pressed.m_hidden) return false;
  // Only a button the row shows: its cell as last filled has a title.
  if (row < m_firstVisible || static_cast<size_t>(row - m_firstVisible) >= m_cells.size() ||
      m_cells[static_cast<size_t>(row - m_firstVisible)][static_cast<size_t>(column)].m_text.empty())
    return false;
  if (m_delegate) m_delegate->cellButtonPressed(*this, pressed, row);
  return true;
}

bool TableView::userClickCheckCell(int32_t row, int32_t column) {
  if (row < 0 || row >= numberOfRows() || column < 0 || column >= static_cast<int32_t>(m_columns.size())) return false;
  TableColumn& clicked = *m_columns[static_cast<size_t>(column)];
  if (clicked.m_cellKind != "check" || clicked.m_hidden) return false;
  if (row < m_firstVisible || static_cast<size_t>(row - m_firstVisible) >= m_cells.size() ||
      !m_cells[static_cast<size_t>(row - m_firstVisible)][static_cast<size_t>(column)].m_enabled)
    return false;
  // Selecting comes first, so the row's action is sent before the delegate hears of the check. The
  // table does not flip the value itself: the final display() reads back whatever the data source
  // then holds.
  userSelectRow(row);
  if (m_delegate) m_delegate->checkCellClicked(*this, clicked, row);
  display();
  return true;
}

void TableView::userSelectRow(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return;
  // The action below is sent even when the row was already selected or the delegate refused it.
  selectRowIndexes(row);
  display();
  sendAction();
}

std::shared_ptr<Menu> TableView::menuForEvent(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  // Selects the clicked row first, so the menu opens with it as the selection unless the delegate
  // refuses. No action is sent.
  selectRowIndexes(row);
  display();
  return View::menuForEvent(row);
}

void TableView::userDoubleClick(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return;
  selectRowIndexes(row);
  display();
  if (m_doubleAction.empty()) return;
  // sendAction has one action to work with, so the double action takes its place for this call.
  // The copy is needed to put the single-click action back.
  std::string single = action();
  setAction(m_doubleAction);
  sendAction();
  setAction(single);
}

bool TableView::userEditCell(int32_t row, int32_t column, const std::string& value) {
  if (row < 0 || row >= numberOfRows() || column < 0 || column >= static_cast<int32_t>(m_columns.size())) return false;
  TableColumn& edited = *m_columns[static_cast<size_t>(column)];
  if (!edited.m_editable || edited.m_hidden) return false;
  setValueAt(edited, row, value);
  // Refills from the data source, so the cell shows the value it kept, which may differ from the
  // typed text.
  display();
  return true;
}

void TableView::setValueAt(TableColumn& column, int32_t row, const std::string& value) {
  if (m_dataSource) m_dataSource->setObjectValue(*this, value, column, row);
}

void TableView::userScrollToRow(int32_t first) {
  // The last full page is the limit: with 50 rows and 20 visible, a scroll to 45 stops at 30. With
  // fewer rows than fit, the difference is negative and the outer max gives 0.
  first = std::max(0, std::min(first, numberOfRows() - m_visibleCount));
  if (first == m_firstVisible) return;
  m_firstVisible = first;
  display();
}

const ClassInfo& OutlineView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<OutlineView>("OutlineView", &TableView::staticClassInfo()).build();
  return info;
}

void OutlineView::appendChildren(void* item, int32_t level, std::vector<SRow>& rows, int depth) {
  if (!m_source || depth > 256) return;  // a data source that loops cannot hold the loop
  const int32_t count = m_source->numberOfChildrenOfItem(*this, item);
  for (int32_t i = 0; i < count; ++i) {
    void* child = m_source->child(*this, i, item);
    bool expandable = m_source->isItemExpandable(*this, child);
    // A parent is pushed before its children, the order that ancestorRows relies on. Children of a
    // collapsed item are never requested.
    rows.push_back(SRow{child, level, expandable});
    if (expandable && m_expanded.count(child)) appendChildren(child, level + 1, rows, depth + 1);
  }
}

void OutlineView::reloadData() {
  m_gridCalculated = false;
  // Taken before the rows are replaced, because the selection follows the item, not the row
  // number. If two rows open above a selected row 3, it moves to row 5. An item that is gone leads
  // to selectRowIndexes(-1), which clears the selection where that is allowed.
  void* selected = itemAtRow(selectedRow());
  std::vector<SRow> rows;
  appendChildren(nullptr, 0, rows, 0);
  // The new rows are built aside, so a data source that queries the outline while answering still
  // sees the complete old ones.
  m_rows.swap(rows);
  m_rowCount = numberOfRows();
  int32_t row = rowForItem(selected);
  if (row >= 0 && row != selectedRow())
    moveSelectedRow(row);
  else if (row != selectedRow())
    selectRowIndexes(row);
  display();
}

void OutlineView::reloadItem(void* item, bool reloadChildren) {
  (void)item, (void)reloadChildren;
  // Rows below an item depend on every expanded ancestor; rebuilding all rows keeps them consistent.
  reloadData();
}

// Knows only items that currently have a row; one below a collapsed parent answers false.
bool OutlineView::isExpandable(void* item) const {
  for (const SRow& row : m_rows)
    if (row.m_item == item) return row.m_expandable;
  return false;
}

void OutlineView::expandItem(void* item, bool expandChildren) {
  if (!item || !isExpandable(item)) return;
  m_expanded.insert(item);
  // Must come before the children are expanded: expandItem ignores an item without a row, and this
  // reload gives them theirs.
  reloadData();
  if (!expandChildren || !m_source) return;
  const int32_t count = m_source->numberOfChildrenOfItem(*this, item);
  for (int32_t i = 0; i < count; ++i) expandItem(m_source->child(*this, i, item), true);
}

void OutlineView::collapseItem(void* item) {
  // Only this item's mark is removed. Expanded descendants keep theirs and reappear open when it
  // is expanded again.
  if (!m_expanded.erase(item)) return;
  reloadData();
  if (m_source) m_source->itemDidCollapse(*this, item);
}

int32_t OutlineView::levelForItem(void* item) const {
  for (const SRow& row : m_rows)
    if (row.m_item == item) return row.m_level;
  return -1;
}

int32_t OutlineView::rowForItem(void* item) const {
  // Null stands for no item here, as itemAtRow answers it for an invalid row.
  if (!item) return -1;
  for (size_t i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].m_item == item) return static_cast<int32_t>(i);
  return -1;
}

void* OutlineView::itemAtRow(int32_t row) const {
  return row < 0 || row >= numberOfRows() ? nullptr : m_rows[static_cast<size_t>(row)].m_item;
}

std::string OutlineView::valueAt(TableColumn& column, int32_t row) {
  void* item = itemAtRow(row);
  return m_source && item ? m_source->objectValue(*this, column, item) : std::string();
}

std::vector<int32_t> OutlineView::ancestorRows(int32_t row) const {
  std::vector<int32_t> above;
  if (row < 0 || row >= numberOfRows()) return above;
  int32_t level = m_rows[static_cast<size_t>(row)].m_level;
  // Walks upwards and takes a row whenever the level drops, nearest parent first. With levels 0,
  // 1, 2, 2, row 3 skips its sibling and yields rows 1 and 0.
  for (int32_t line = row - 1; line >= 0 && level > 0; --line)
    if (m_rows[static_cast<size_t>(line)].m_level < level) {
      above.push_back(line);
      level = m_rows[static_cast<size_t>(line)].m_level;
    }
  return above;
}

void OutlineView::setValueAt(TableColumn& column, int32_t row, const std::string& value) {
  void* item = itemAtRow(row);
  if (m_source && item) m_source->setObjectValue(*this, value, column, item);
}

void OutlineView::userExpandRow(int32_t row, bool expand) {
  // Resolved to its item first, since the reload that follows can renumber rows.
  void* item = itemAtRow(row);
  if (!item) return;
  if (expand) expandItem(item);
  else collapseItem(item);
}

}  // namespace ui
