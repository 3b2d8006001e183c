/*
 * Replaces the button's title with its translated text when awakeFromNib runs, reading and writing
 * it through the button's own accessors.
 */
#include "app/ui/NSButtonTrans.h"

#include "app/ui/translatedtext.h"

const ui::ClassInfo& NSButtonTrans::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<NSButtonTrans>("NSButtonTrans", &ui::Button::staticClassInfo()).build();
  return info;
}

void NSButtonTrans::awakeFromNib() { translate(); }

void NSButtonTrans::translate() { setTitle(ui::translatedText(title())); }
