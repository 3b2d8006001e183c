#include "app/ui/CGuiPopUpButton.h"

ui::Object* CGuiPopUpButton::object() const { return m_pbutton; }

void CGuiPopUpButton::show(bool visible) { if (m_pbutton) m_pbutton->setHidden(!visible); }

bool CGuiPopUpButton::isHidden() const { return m_pbutton ? m_pbutton->isHidden() : true; }

void CGuiPopUpButton::enable(bool enabled) { if (m_pbutton) m_pbutton->setEnabled(enabled); }

bool CGuiPopUpButton::isEnabled() const { return m_pbutton ? m_pbutton->isEnabled() : false; }

void CGuiPopUpButton::removeAllItems() { if (m_pbutton) m_pbutton->removeAllItems(); }

void CGuiPopUpButton::addItem(const TString& title) { if (m_pbutton) m_pbutton->addItemWithTitle(title.c_str()); }

void CGuiPopUpButton::selectItem(int32_t index) { if (m_pbutton) m_pbutton->selectItemAtIndex(index); }

int32_t CGuiPopUpButton::indexOfSelectedItem() const { return m_pbutton ? m_pbutton->indexOfSelectedItem() : -1; }

TString CGuiPopUpButton::titleOfSelectedItem() const { return m_pbutton ? TString(m_pbutton->titleOfSelectedItem().c_str()) : TString(); }
