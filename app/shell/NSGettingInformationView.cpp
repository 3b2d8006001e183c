/*
 * Paints an opaque grey rectangle over the whole view.
 */
#include "app/shell/NSGettingInformationView.h"

const ui::ClassInfo& NSGettingInformationView::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<NSGettingInformationView>("NSGettingInformationView", &NSViewTrans::staticClassInfo()).build();
  return info;
}

void NSGettingInformationView::awakeFromNib() {
  NSViewTrans::awakeFromNib();
  display();
}

void NSGettingInformationView::drawRect(ui::Graphics& graphics) {
  NSViewTrans::drawRect(graphics);
  // Painted from 0, 0 in the view's own coordinates, so only the frame's size matters, not its
  // position.
  graphics.fillRect(ui::Rect{0, 0, frame().width, frame().height}, kFillColor);
}
