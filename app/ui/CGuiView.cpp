/*
 * Detaches the view from its superview; the wrapper's pointer stays set.
 */
#include "app/ui/CGuiView.h"

ui::Object* CGuiView::object() const { return m_pView; }

void CGuiView::remove() { if (m_pView) m_pView->removeFromSuperview(); }
