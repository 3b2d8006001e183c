/*
 * Replaces the label of each toolbar item with its translation, straight in the item's fields,
 * then reports one change for the whole toolbar.
 */
#include "app/ui/NSToolbarTrans.h"

#include "app/ui/translatedtext.h"

const ui::ClassInfo& NSToolbarTrans::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<NSToolbarTrans>("NSToolbarTrans", &ui::Toolbar::staticClassInfo()).build();
  return info;
}

void NSToolbarTrans::awakeFromNib() { translate(); }

void NSToolbarTrans::translate() {
  for (auto& item : m_items) {
    item->m_label = ui::translatedText(item->m_label);
    // Taken from the label just translated, so whatever palette label the item had is overwritten.
    item->m_paletteLabel = item->m_label;
  }
  changed();
}
