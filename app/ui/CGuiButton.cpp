/*
 * Forwards each call to the connected button; a null image name is passed on as empty text,
 * because the control's setter takes a std::string.
 */
#include "app/ui/CGuiButton.h"

ui::Object* CGuiButton::object() const { return m_pbutton; }

void CGuiButton::setTitle(const TString& title) { if (m_pbutton) m_pbutton->setTitle(title.c_str()); }

void CGuiButton::setState(int32_t state) { if (m_pbutton) m_pbutton->setState(state); }

int32_t CGuiButton::state() const { return m_pbutton ? m_pbutton->state() : 0; }

void CGuiButton::setImage(const char* name) { if (m_pbutton) m_pbutton->setImage(name ? name : ""); }
