#include "app/ui/TableView.h"

#include <algorithm>

namespace ui {

const ClassInfo& TableColumn::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TableColumn>("TableColumn", &Object::staticClassInfo()).build();
  return info;
}

void TableColumn::changed() {
  if (m_tableView) m_tableView->changed();
  else nextModelVersion();
}

const ClassInfo& TableView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<TableView>("TableView", &Control::staticClassInfo()).build();
  return info;
}

void TableView::addTableColumn(const std::shared_ptr<TableColumn>& column) {
  column->m_tableView = this;
  m_columns.push_back(column);
  changed();
}

TableColumn* TableView::columnWithIdentifier(const std::string& identifier) const {
  for (auto& column : m_columns)
    if (column->m_identifier == identifier) return column.get();
  return nullptr;
}

void TableView::reloadData() {
  m_rowCount = m_dataSource ? std::max(m_dataSource->numberOfRowsInTableView(*this), 0) : 0;
  if (m_selectedRow >= m_rowCount) m_selectedRow = -1;
  display();
}

void TableView::selectRowIndexes(int32_t row, bool extend) {
  (void)extend;
  if (row < 0 || row >= numberOfRows()) {
    if (!m_allowsEmptySelection) return;
    row = -1;
  }
  if (row >= 0 && m_delegate && !m_delegate->shouldSelectRow(*this, row)) return;
  if (row == m_selectedRow) return;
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
  if (row >= 0 && (row < m_firstVisible || row >= m_firstVisible + m_visibleCount))
    m_firstVisible = std::max(0, row - m_visibleCount + 1);
  changed();
}

void TableView::setVisibleRows(int32_t first, int32_t count) {
  m_firstVisible = std::max(first, 0);
  m_visibleCount = std::max(count, 0);
}

std::string TableView::valueAt(TableColumn& column, int32_t row) {
  return m_dataSource ? m_dataSource->objectValue(*this, column, row) : std::string();
}

void TableView::display() {
  m_cells.clear();
  const int32_t rows = numberOfRows();
  const int32_t end = std::min(rows, m_firstVisible + m_visibleCount);
  for (int32_t row = m_firstVisible; row < end; ++row) {
    std::vector<Cell> line;
    for (auto& column : m_columns) {
      Cell cell;
      if (column->m_hidden) {
        line.push_back(cell);
        continue;
      }
      cell.m_text = valueAt(*column, row);
      if (column->m_cellKind == "check") cell.m_state = cell.m_text == "1" ? 1 : cell.m_text == "-1" ? -1 : 0;
      cell.m_highlighted = row == m_selectedRow;
      if (m_delegate) m_delegate->willDisplayCell(*this, cell, *column, row);
      line.push_back(cell);
    }
    m_cells.push_back(line);
  }
  changed();
}

void TableView::userSelectRow(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return;
  selectRowIndexes(row);
  display();
  sendAction();
}

std::shared_ptr<Menu> TableView::menuForEvent(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return nullptr;
  selectRowIndexes(row);
  display();
  return View::menuForEvent(row);
}

void TableView::userDoubleClick(int32_t row) {
  if (row < 0 || row >= numberOfRows()) return;
  selectRowIndexes(row);
  display();
  if (m_doubleAction.empty()) return;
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
  display();
  return true;
}

void TableView::setValueAt(TableColumn& column, int32_t row, const std::string& value) {
  if (m_dataSource) m_dataSource->setObjectValue(*this, value, column, row);
}

void TableView::userScrollToRow(int32_t first) {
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
    rows.push_back(SRow{child, level, expandable});
    if (expandable && m_expanded.count(child)) appendChildren(child, level + 1, rows, depth + 1);
  }
}

void OutlineView::reloadData() {
  void* selected = itemAtRow(selectedRow());
  std::vector<SRow> rows;
  appendChildren(nullptr, 0, rows, 0);
  m_rows.swap(rows);
  m_rowCount = numberOfRows();
  int32_t row = rowForItem(selected);
  if (row != selectedRow()) selectRowIndexes(row);
  display();
}

void OutlineView::reloadItem(void* item, bool reloadChildren) {
  (void)item, (void)reloadChildren;
  // Rows below an item depend on every expanded ancestor; rebuilding all rows keeps them consistent.
  reloadData();
}

bool OutlineView::isExpandable(void* item) const {
  for (const SRow& row : m_rows)
    if (row.m_item == item) return row.m_expandable;
  return false;
}

void OutlineView::expandItem(void* item, bool expandChildren) {
  if (!item || !isExpandable(item)) return;
  m_expanded.insert(item);
  reloadData();
  if (!expandChildren || !m_source) return;
  const int32_t count = m_source->numberOfChildrenOfItem(*this, item);
  for (int32_t i = 0; i < count; ++i) expandItem(m_source->child(*this, i, item), true);
}

void OutlineView::collapseItem(void* item) {
  if (!m_expanded.erase(item)) return;
  reloadData();
}

int32_t OutlineView::levelForItem(void* item) const {
  for (const SRow& row : m_rows)
    if (row.m_item == item) return row.m_level;
  return -1;
}

int32_t OutlineView::rowForItem(void* item) const {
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

void OutlineView::setValueAt(TableColumn& column, int32_t row, const std::string& value) {
  void* item = itemAtRow(row);
  if (m_source && item) m_source->setObjectValue(*this, value, column, item);
}

void OutlineView::userExpandRow(int32_t row, bool expand) {
  void* item = itemAtRow(row);
  if (!item) return;
  if (expand) expandItem(item);
  else collapseItem(item);
}

}  // namespace ui
