/*
 * Exposes the wrapped stepper; its number goes through TGuiNumberOperations.
 */
#include "app/ui/CGuiStepper.h"

ui::Object* CGuiStepper::object() const { return m_guiStepper; }
