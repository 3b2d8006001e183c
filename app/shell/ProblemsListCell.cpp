#include "app/shell/ProblemsListCell.h"

const ui::ClassInfo& ProblemsListCell::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<ProblemsListCell>("ProblemsListCell", &ui::Object::staticClassInfo()).build();
  return info;
}

SListRowGeometry ProblemsListCell::geometry(const ui::Rect& f) const {
  const double h = f.height;
  SListRowGeometry g;
  // A row without a second text (the set-up dialog gives none such) draws its title alone, a quarter
  // down, beside the image like the others.
  g.title = !m_secondaryText.empty() ? ui::Point{f.x + 42, f.y + 3} : ui::Point{f.x + 42, f.y + h / 4};
  g.second = ui::Point{f.x + 42, f.y + h / 3 + 3};
  g.third = ui::Point{f.x + 42, f.y + 2 * h / 3 - 2};
  g.image = ui::Rect{f.x + 5, f.y + h / 2 - 16, 32, 32};
  return g;
}
