#include "app/ui/CGuiTableView.h"

ui::Object* CGuiTableView::object() const { return m_ptableView; }

void CGuiTableView::show(bool visible) { if (m_ptableView) m_ptableView->setHidden(!visible); }

bool CGuiTableView::isHidden() const { return m_ptableView ? m_ptableView->isHidden() : true; }

void CGuiTableView::enable(bool enabled) { if (m_ptableView) m_ptableView->setEnabled(enabled); }

bool CGuiTableView::isEnabled() const { return m_ptableView ? m_ptableView->isEnabled() : false; }

void CGuiTableView::reloadData() { if (m_ptableView) m_ptableView->reloadData(); }

int32_t CGuiTableView::numberOfRows() const { return m_ptableView ? m_ptableView->numberOfRows() : 0; }

int32_t CGuiTableView::selectedRow() const { return m_ptableView ? m_ptableView->selectedRow() : -1; }

void CGuiTableView::selectRow(int32_t row) { if (m_ptableView) m_ptableView->selectRowIndexes(row, false); }

void CGuiTableView::scrollRowToVisible(int32_t row) { if (m_ptableView) m_ptableView->scrollRowToVisible(row); }

void CGuiTableView::setDelegate(ui::ITableViewDelegate* delegate) { if (m_ptableView) m_ptableView->setDelegate(delegate); }

void CGuiTableView::setAllowsEmptySelection(bool allows) { if (m_ptableView) m_ptableView->setAllowsEmptySelection(allows); }

void CGuiTableView::setDataSource(ui::ITableViewDataSource* source) { if (m_ptableView) m_ptableView->setDataSource(source); }
