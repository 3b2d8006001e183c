/*
 * Builds the carrier's class record once, on the first request.
 */
#include "app/ui/ShowAlert.h"

const ui::ClassInfo& ShowAlert::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<ShowAlert>("ShowAlert", &ui::Object::staticClassInfo()).build();
  return info;
}
