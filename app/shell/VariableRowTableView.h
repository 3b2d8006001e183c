// The report window's table: a table whose rows have their own heights. It is the layer's table with
// variable row heights turned on (the delegate gives each row's height, the table keeps the grid of
// heights and tops and answers rectOfRow / rowAtPoint / rowsInRect from it, see ui::TableView) and the
// cell spacing of the report's layout, so a layout names it by class and needs nothing more.
//
// Threads: main thread only. Ownership: the layout's instance owns the table.
#pragma once

#include "app/ui/TableView.h"

class VariableRowTableView : public ui::TableView {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // Variable heights on; spacing 3 across and 2 between rows.
  VariableRowTableView();
};
