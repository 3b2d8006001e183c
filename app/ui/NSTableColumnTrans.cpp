/*
 * Swaps the column's header title for its translated text on awakening.
 */
#include "app/ui/NSTableColumnTrans.h"

#include "app/ui/translatedtext.h"

const ui::ClassInfo& NSTableColumnTrans::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<NSTableColumnTrans>("NSTableColumnTrans", &ui::TableColumn::staticClassInfo()).build();
  return info;
}

void NSTableColumnTrans::awakeFromNib() { translate(); }

void NSTableColumnTrans::translate() {
  m_headerTitle = ui::translatedText(m_headerTitle);
  // The title is assigned directly to the field, so the change must be reported here.
  changed();
}
