/*
 * Registers the storage row cell's class information, with no outlets or actions.
 */
#include "app/shell/StorageListCell.h"

const ui::ClassInfo& StorageListCell::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<StorageListCell>("StorageListCell", &ui::Object::staticClassInfo()).build();
  return info;
}
