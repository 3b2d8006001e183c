#include "app/ui/CGuiSecureTextField.h"

ui::Object* CGuiSecureTextField::object() const { return m_pSecureTextField; }

void CGuiSecureTextField::show(bool visible) { if (m_pSecureTextField) m_pSecureTextField->setHidden(!visible); }

bool CGuiSecureTextField::isHidden() const { return m_pSecureTextField ? m_pSecureTextField->isHidden() : true; }

void CGuiSecureTextField::enable(bool enabled) { if (m_pSecureTextField) m_pSecureTextField->setEnabled(enabled); }

bool CGuiSecureTextField::isEnabled() const { return m_pSecureTextField ? m_pSecureTextField->isEnabled() : false; }

void CGuiSecureTextField::setText(const TString& text) { if (m_pSecureTextField) m_pSecureTextField->setStringValue(std::string(text.c_str(), static_cast<size_t>(text.length()))); }

TString CGuiSecureTextField::text() const { return m_pSecureTextField ? TString::fromBytes(m_pSecureTextField->stringValue().data(), static_cast<int32_t>(m_pSecureTextField->stringValue().size())) : TString(); }
