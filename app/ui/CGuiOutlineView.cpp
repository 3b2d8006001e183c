/*
 * Hands the outline view its data source; row operations come from TGuiRowOperations.
 */
#include "app/ui/CGuiOutlineView.h"

ui::Object* CGuiOutlineView::object() const { return m_poutlineView; }

void CGuiOutlineView::setDataSource(ui::IOutlineViewDataSource* source) { if (m_poutlineView) m_poutlineView->setOutlineDataSource(source); }
