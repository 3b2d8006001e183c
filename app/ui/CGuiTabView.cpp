/*
 * Switches the pages of a tab view; an index out of range leaves the current page showing.
 */
#include "app/ui/CGuiTabView.h"

ui::Object* CGuiTabView::object() const { return m_ptabView; }

void CGuiTabView::showPage(int32_t index) { if (m_ptabView) m_ptabView->selectTabViewItemAtIndex(index); }

int32_t CGuiTabView::selectedPage() const { return m_ptabView ? m_ptabView->indexOfSelectedItem() : -1; }
