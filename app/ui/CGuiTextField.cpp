/*
 * Exposes the wrapped text field, whose text and number operations share one stored string.
 */
#include "app/ui/CGuiTextField.h"

ui::Object* CGuiTextField::object() const { return m_ptextfield; }
