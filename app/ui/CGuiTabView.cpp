#include "app/ui/CGuiTabView.h"

ui::Object* CGuiTabView::object() const { return m_ptabView; }

void CGuiTabView::show(bool visible) { if (m_ptabView) m_ptabView->setHidden(!visible); }

bool CGuiTabView::isHidden() const { return m_ptabView ? m_ptabView->isHidden() : true; }

void CGuiTabView::showPage(int32_t index) { if (m_ptabView) m_ptabView->selectTabViewItemAtIndex(index); }

int32_t CGuiTabView::selectedPage() const { return m_ptabView ? m_ptabView->indexOfSelectedItem() : -1; }
