// A menu of a layout: on load its title and every item's title are translated (translateMessage);
// separators are skipped, and an item's submenu is translated before the item's own title. Main thread
// only.
#pragma once

#include "app/ui/Menu.h"

class NSMenuTrans : public ui::Menu {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();
  // Translates the menu's title and items, recursively; nothing for null.
  static void translateWithMenu(ui::Menu* menu);
};
