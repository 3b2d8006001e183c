#include "app/shell/StorageListCell.h"

const ui::ClassInfo& StorageListCell::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<StorageListCell>("StorageListCell", &ui::Object::staticClassInfo()).build();
  return info;
}

SListRowGeometry StorageListCell::geometry(const ui::Rect& f) const {
  const double h = f.height;
  SListRowGeometry g;
  g.title = !m_secondaryText.empty() ? ui::Point{f.x + 20, f.y + 3} : ui::Point{f.x + 20, f.y + h / 4};
  g.second = ui::Point{f.x + 20, f.y + h / 3 + 3};
  g.third = ui::Point{f.x + 20, f.y + 2 * h / 3 - 2};
  g.image = ui::Rect{f.x, f.y + h / 2 - 10, 20, 20};
  return g;
}
