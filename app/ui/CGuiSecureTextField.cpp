/*
 * Exposes the wrapped password field; its text goes through TGuiTextOperations.
 */
#include "app/ui/CGuiSecureTextField.h"

ui::Object* CGuiSecureTextField::object() const { return m_pSecureTextField; }
