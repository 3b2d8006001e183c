/*
 * Puts the wrapped toolbar on a window, or clears the window's toolbar by setting null.
 */
#include "app/ui/CGuiDialogTabs.h"

ui::Object* CGuiDialogTabs::object() const { return m_dialogTabs; }

// shared_from_this() requires the toolbar to be owned by a shared_ptr already.
void CGuiDialogTabs::attach(ui::Window* window) { if (m_dialogTabs && window) window->setToolbar(std::static_pointer_cast<ui::Toolbar>(m_dialogTabs->shared_from_this())); }

void CGuiDialogTabs::detach(ui::Window* window) { if (m_dialogTabs && window) window->setToolbar(nullptr); }

void CGuiDialogTabs::validate() { if (m_dialogTabs) m_dialogTabs->validateVisibleItems(); }
