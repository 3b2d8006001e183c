#include "app/shell/ProtocolListCell.h"

namespace {

const std::string kNoText;

// A text whose top-left corner lies at `top` (row coordinates, downwards from the row's top edge) in a
// row of `frame` whose origin is at the bottom left.
void drawTextAt(ui::Graphics& graphics, const std::string& text, const ui::Point& top, double size,
                const std::string& color, const ui::Rect& frame) {
  const double fromTop = top.y - frame.y;
  graphics.drawText(text, ui::Point{top.x, frame.y + frame.height - fromTop - ui::Graphics::lineHeight(size)}, size,
                    color);
}

}  // namespace

const std::string& CListCellBase::thirdTextOfRow() const { return kNoText; }

void CListCellBase::drawWithFrame(ui::Cell& cell, const std::string& title, const ui::Rect& frame) const {
  cell.m_text = title;
  cell.m_image = m_iconImage;
  const SListRowGeometry where = geometry(frame);
  const bool selected = cell.m_highlighted;
  const std::string titleColor = selected ? kSelectedColor : kTextColor;
  const std::string smallColor = selected ? kSelectedColor : kSmallColor;
  // The title first: the page keeps the first text as the cell's own text.
  drawTextAt(cell.m_drawing, title, where.title, kTitleSize, titleColor, frame);
  if (!m_secondaryText.empty()) drawTextAt(cell.m_drawing, m_secondaryText, where.second, kSmallSize, smallColor, frame);
  const std::string& third = thirdTextOfRow();
  if (!third.empty()) drawTextAt(cell.m_drawing, third, where.third, kSmallSize, smallColor, frame);
  if (m_iconImage.empty()) return;
  const ui::Rect& image = where.image;
  const double fromTop = image.y - frame.y;
  cell.m_drawing.drawImage(m_iconImage,
                           ui::Rect{image.x, frame.y + frame.height - fromTop - image.height, image.width, image.height},
                           2, 1.0);
}

const ui::ClassInfo& ProtocolListCell::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<ProtocolListCell>("ProtocolListCell", &ui::Object::staticClassInfo()).build();
  return info;
}

SListRowGeometry ProtocolListCell::geometry(const ui::Rect& f) const {
  const double h = f.height;
  const bool second = !m_secondaryText.empty();
  SListRowGeometry g;
  g.title = second ? ui::Point{f.x + 42, f.y + 8} : ui::Point{f.x + 32, f.y + h / 4};
  g.second = ui::Point{f.x + 42, f.y + h / 3 + 8};
  // The image sits on the row's middle: the flipped drawing of a rectangle at y - (h/2 - 16).
  g.image = ui::Rect{f.x + 5, f.y + h / 2 - 16, 32, 32};
  return g;
}
