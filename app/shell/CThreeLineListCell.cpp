/*
 * Places a row's three texts and its image by shares of the row's height.
 */
#include "app/shell/CThreeLineListCell.h"

SListRowGeometry CThreeLineListCell::threeLineGeometry(const ui::Rect& f, double textLeft, double imageLeft,
                                                       double imageSide) const {
  const double h = f.height;
  const double x = f.x + textLeft;
  SListRowGeometry g;
  // In a row 48 high at y 0, the title sits at 3 above a second text, or at 12 without one.
  g.title = !m_secondaryText.empty() ? ui::Point{x, f.y + 3} : ui::Point{x, f.y + h / 4};
  g.second = ui::Point{x, f.y + h / 3 + 3};
  g.third = ui::Point{x, f.y + 2 * h / 3 - 2};
  g.image = ui::Rect{f.x + imageLeft, f.y + h / 2 - imageSide / 2, imageSide, imageSide};
  return g;
}
