/*
 * Feeds the field's current string value to ui::translatedText and writes the result back, so a
 * second call to translate would look up text that is already translated.
 */
#include "app/ui/NSTextFieldTrans.h"

#include "app/ui/translatedtext.h"

const ui::ClassInfo& NSTextFieldTrans::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<NSTextFieldTrans>("NSTextFieldTrans", &ui::TextField::staticClassInfo()).build();
  return info;
}

void NSTextFieldTrans::awakeFromNib() { translate(); }

void NSTextFieldTrans::translate() { setStringValue(ui::translatedText(stringValue())); }
