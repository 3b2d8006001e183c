/*
 * Exposes the wrapped scroll view; showing and hiding come from TGuiViewOperations.
 */
#include "app/ui/CGuiScrollView.h"

ui::Object* CGuiScrollView::object() const { return m_scrollView; }
