/*
 * Stops the timer by invalidating it; the wrapper's pointer stays set.
 */
#include "app/ui/CGuiTimer.h"

ui::Object* CGuiTimer::object() const { return m_ptimer; }

void CGuiTimer::stop() { if (m_ptimer) m_ptimer->invalidate(); }
