/*
 * Visits the window's view tree depth first, starting at the content view, when the layout wakes
 * the window.
 */
#include "app/ui/NSWindowTrans.h"

const ui::ClassInfo& NSWindowTrans::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<NSWindowTrans>("NSWindowTrans", &ui::Window::staticClassInfo()).build();
  return info;
}

void NSWindowTrans::awakeFromNib() { translate(); }

void NSWindowTrans::translate() { translateWithView(contentView()); }

void NSWindowTrans::translateWithView(ui::View* view) {
  // Lets translate pass on a null content view without a check of its own.
  if (!view) return;
  for (auto& child : view->subviews()) translateWithView(child.get());
}
