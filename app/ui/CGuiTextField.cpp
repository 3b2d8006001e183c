#include "app/ui/CGuiTextField.h"

ui::Object* CGuiTextField::object() const { return m_ptextfield; }

void CGuiTextField::show(bool visible) { if (m_ptextfield) m_ptextfield->setHidden(!visible); }

bool CGuiTextField::isHidden() const { return m_ptextfield ? m_ptextfield->isHidden() : true; }

void CGuiTextField::enable(bool enabled) { if (m_ptextfield) m_ptextfield->setEnabled(enabled); }

bool CGuiTextField::isEnabled() const { return m_ptextfield ? m_ptextfield->isEnabled() : false; }

void CGuiTextField::setText(const TString& text) { if (m_ptextfield) m_ptextfield->setStringValue(std::string(text.c_str(), static_cast<size_t>(text.length()))); }

TString CGuiTextField::text() const { return m_ptextfield ? TString::fromBytes(m_ptextfield->stringValue().data(), static_cast<int32_t>(m_ptextfield->stringValue().size())) : TString(); }

void CGuiTextField::setNumber(int64_t number) { if (m_ptextfield) m_ptextfield->setIntegerValue(number); }

int64_t CGuiTextField::number() const { return m_ptextfield ? m_ptextfield->integerValue() : 0; }
