/*
 * Translates a whole menu tree in place when the top menu awakes.
 */
#include "app/ui/NSMenuTrans.h"

#include "app/ui/translatedtext.h"

const ui::ClassInfo& NSMenuTrans::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<NSMenuTrans>("NSMenuTrans", &ui::Menu::staticClassInfo()).build();
  return info;
}

void NSMenuTrans::awakeFromNib() { translate(); }

void NSMenuTrans::translate() { translateWithMenu(this); }

// Static and taking the base type, so submenus that are plain ui::Menu objects are translated too.
// Each level reports its own change.
void NSMenuTrans::translateWithMenu(ui::Menu* menu) {
  if (!menu) return;
  menu->m_title = ui::translatedText(menu->m_title);
  for (auto& item : menu->m_items) {
    if (item->m_separator) continue;
    if (item->m_submenu) translateWithMenu(item->m_submenu.get());
    item->m_title = ui::translatedText(item->m_title);
  }
  menu->changed();
}
