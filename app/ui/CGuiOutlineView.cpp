#include "app/ui/CGuiOutlineView.h"

ui::Object* CGuiOutlineView::object() const { return m_poutlineView; }

void CGuiOutlineView::show(bool visible) { if (m_poutlineView) m_poutlineView->setHidden(!visible); }

bool CGuiOutlineView::isHidden() const { return m_poutlineView ? m_poutlineView->isHidden() : true; }

void CGuiOutlineView::enable(bool enabled) { if (m_poutlineView) m_poutlineView->setEnabled(enabled); }

bool CGuiOutlineView::isEnabled() const { return m_poutlineView ? m_poutlineView->isEnabled() : false; }

void CGuiOutlineView::reloadData() { if (m_poutlineView) m_poutlineView->reloadData(); }

int32_t CGuiOutlineView::numberOfRows() const { return m_poutlineView ? m_poutlineView->numberOfRows() : 0; }

int32_t CGuiOutlineView::selectedRow() const { return m_poutlineView ? m_poutlineView->selectedRow() : -1; }

void CGuiOutlineView::selectRow(int32_t row) { if (m_poutlineView) m_poutlineView->selectRowIndexes(row, false); }

void CGuiOutlineView::scrollRowToVisible(int32_t row) { if (m_poutlineView) m_poutlineView->scrollRowToVisible(row); }

void CGuiOutlineView::setDelegate(ui::ITableViewDelegate* delegate) { if (m_poutlineView) m_poutlineView->setDelegate(delegate); }

void CGuiOutlineView::setAllowsEmptySelection(bool allows) { if (m_poutlineView) m_poutlineView->setAllowsEmptySelection(allows); }

void CGuiOutlineView::setDataSource(ui::IOutlineViewDataSource* source) { if (m_poutlineView) m_poutlineView->setOutlineDataSource(source); }
