/*
 * Builds the problems list cell's class description once, without outlets or actions.
 */
#include "app/shell/ProblemsListCell.h"

const ui::ClassInfo& ProblemsListCell::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<ProblemsListCell>("ProblemsListCell", &ui::Object::staticClassInfo()).build();
  return info;
}
