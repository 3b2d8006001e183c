/*
 * Passes a changed column width from a row view to its controller and table.
 */
#include "app/shell/InspectCellView.h"

#include "app/shell/Inspect.h"

const ui::ClassInfo& InspectCellView::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<InspectCellView>("InspectCellView", &ui::Object::staticClassInfo()).build();
  return info;
}

void InspectCellView::frameChanged(double width) {
  if (!m_inspect || width == m_width) return;
  m_width = width;
  // Stored before tile(), because the new row heights are measured at this width.
  m_inspect->m_currentWidth = width;
  if (m_inspect->m_tableView) m_inspect->m_tableView->tile();
}
