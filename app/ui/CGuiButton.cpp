#include "app/ui/CGuiButton.h"

ui::Object* CGuiButton::object() const { return m_pbutton; }

void CGuiButton::show(bool visible) { if (m_pbutton) m_pbutton->setHidden(!visible); }

bool CGuiButton::isHidden() const { return m_pbutton ? m_pbutton->isHidden() : true; }

void CGuiButton::enable(bool enabled) { if (m_pbutton) m_pbutton->setEnabled(enabled); }

bool CGuiButton::isEnabled() const { return m_pbutton ? m_pbutton->isEnabled() : false; }

void CGuiButton::setTitle(const TString& title) { if (m_pbutton) m_pbutton->setTitle(title.c_str()); }

void CGuiButton::setState(int32_t state) { if (m_pbutton) m_pbutton->setState(state); }

int32_t CGuiButton::state() const { return m_pbutton ? m_pbutton->state() : 0; }

void CGuiButton::setImage(const char* name) { if (m_pbutton) m_pbutton->setImage(name ? name : ""); }
