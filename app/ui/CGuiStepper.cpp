#include "app/ui/CGuiStepper.h"

ui::Object* CGuiStepper::object() const { return m_guiStepper; }

void CGuiStepper::show(bool visible) { if (m_guiStepper) m_guiStepper->setHidden(!visible); }

bool CGuiStepper::isHidden() const { return m_guiStepper ? m_guiStepper->isHidden() : true; }

void CGuiStepper::enable(bool enabled) { if (m_guiStepper) m_guiStepper->setEnabled(enabled); }

bool CGuiStepper::isEnabled() const { return m_guiStepper ? m_guiStepper->isEnabled() : false; }

void CGuiStepper::setNumber(int64_t number) { if (m_guiStepper) m_guiStepper->setIntegerValue(number); }

int64_t CGuiStepper::number() const { return m_guiStepper ? m_guiStepper->integerValue() : 0; }
