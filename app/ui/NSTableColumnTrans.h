// A table column of a layout whose header text is an interface text (translateMessage), translated
// on load. Main thread only.
#pragma once

#include "app/ui/TableView.h"

class NSTableColumnTrans : public ui::TableColumn {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();

};
