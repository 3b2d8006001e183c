/*
 * Fills and queries the pop-up list by forwarding to the control, which keeps the selection.
 */
#include "app/ui/CGuiPopUpButton.h"

ui::Object* CGuiPopUpButton::object() const { return m_pbutton; }

void CGuiPopUpButton::removeAllItems() { if (m_pbutton) m_pbutton->removeAllItems(); }

// Adding to an empty list also selects the new item, so the selected index goes from -1 to 0.
void CGuiPopUpButton::addItem(const TString& title) { if (m_pbutton) m_pbutton->addItemWithTitle(title.c_str()); }

void CGuiPopUpButton::selectItem(int32_t index) { if (m_pbutton) m_pbutton->selectItemAtIndex(index); }

int32_t CGuiPopUpButton::indexOfSelectedItem() const { return m_pbutton ? m_pbutton->indexOfSelectedItem() : -1; }

TString CGuiPopUpButton::titleOfSelectedItem() const { return m_pbutton ? TString(m_pbutton->titleOfSelectedItem().c_str()) : TString(); }
