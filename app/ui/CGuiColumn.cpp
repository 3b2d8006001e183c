/*
 * Writes the column's hidden flag directly, so show() has to call changed() itself.
 */
#include "app/ui/CGuiColumn.h"

ui::Object* CGuiColumn::object() const { return m_column; }

void CGuiColumn::show(bool visible) { if (m_column) { m_column->m_hidden = !visible; m_column->changed(); } }

bool CGuiColumn::isHidden() const { return m_column ? m_column->m_hidden : true; }
