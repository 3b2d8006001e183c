/*
 * Copies text between TString and the text view.
 */
#include "app/ui/CGuiTextView.h"

ui::Object* CGuiTextView::object() const { return m_textView; }

// Built from pointer and length, so the copy does not stop at a null byte.
void CGuiTextView::setText(const TString& text) { if (m_textView) m_textView->setString(std::string(text.c_str(), static_cast<size_t>(text.length()))); }

TString CGuiTextView::text() const { return m_textView ? TString::fromBytes(m_textView->string().data(), static_cast<int32_t>(m_textView->string().size())) : TString(); }
