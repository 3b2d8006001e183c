/*
 * Builds the class record once, on first request, with ui::TableView's as its parent; the
 * constructor sets the layout defaults.
 */
#include "app/shell/VariableRowTableView.h"

const ui::ClassInfo& VariableRowTableView::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<VariableRowTableView>("VariableRowTableView", &ui::TableView::staticClassInfo()).build();
  return info;
}

VariableRowTableView::VariableRowTableView() {
  setUsesVariableRowHeights(true);
  setIntercellSpacing(ui::Size{3, 2});
}
