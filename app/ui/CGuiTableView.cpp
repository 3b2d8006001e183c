/*
 * Hands the table its data source; row operations come from TGuiRowOperations.
 */
#include "app/ui/CGuiTableView.h"

ui::Object* CGuiTableView::object() const { return m_ptableView; }

void CGuiTableView::setDataSource(ui::ITableViewDataSource* source) { if (m_ptableView) m_ptableView->setDataSource(source); }
