#include "app/ui/CGuiScrollView.h"

ui::Object* CGuiScrollView::object() const { return m_scrollView; }

void CGuiScrollView::show(bool visible) { if (m_scrollView) m_scrollView->setHidden(!visible); }

bool CGuiScrollView::isHidden() const { return m_scrollView ? m_scrollView->isHidden() : true; }
