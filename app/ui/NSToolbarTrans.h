// A toolbar of a layout: on load each item's label is translated (translateMessage) and set as both
// its label and its palette label. Main thread only.
#pragma once

#include "app/ui/Menu.h"

class NSToolbarTrans : public ui::Toolbar {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();

};
