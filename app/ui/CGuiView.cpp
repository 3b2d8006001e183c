#include "app/ui/CGuiView.h"

ui::Object* CGuiView::object() const { return m_pView; }

void CGuiView::show(bool visible) { if (m_pView) m_pView->setHidden(!visible); }

bool CGuiView::isHidden() const { return m_pView ? m_pView->isHidden() : true; }

void CGuiView::remove() { if (m_pView) m_pView->removeFromSuperview(); }
