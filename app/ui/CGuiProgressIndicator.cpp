/*
 * Drives the progress indicator by forwarding range, value and animation calls to the control.
 */
#include "app/ui/CGuiProgressIndicator.h"

ui::Object* CGuiProgressIndicator::object() const { return m_progessIndicator; }

void CGuiProgressIndicator::setIndeterminate(bool flag) { if (m_progessIndicator) m_progessIndicator->setIndeterminate(flag); }

// The two limits go through separate setters that each call changed(), so one call here reports
// two changes. The current value is not moved into the new range.
void CGuiProgressIndicator::setRange(double minimum, double maximum) { if (m_progessIndicator) { m_progessIndicator->setMinValue(minimum); m_progessIndicator->setMaxValue(maximum); } }

void CGuiProgressIndicator::setValue(double value) { if (m_progessIndicator) m_progessIndicator->setDoubleValue(value); }

void CGuiProgressIndicator::incrementBy(double delta) { if (m_progessIndicator) m_progessIndicator->incrementBy(delta); }

double CGuiProgressIndicator::value() const { return m_progessIndicator ? m_progessIndicator->doubleValue() : 0; }

void CGuiProgressIndicator::start() { if (m_progessIndicator) m_progessIndicator->startAnimation(); }

void CGuiProgressIndicator::stop() { if (m_progessIndicator) m_progessIndicator->stopAnimation(); }
