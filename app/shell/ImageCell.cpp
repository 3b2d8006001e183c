/*
 * Draws a row's text and optional icon into a cell's recorded drawing. drawWithFrame decides
 * between the full frame and the part right of the icon slice, and both draw methods share
 * drawText for the vertical centring.
 */
#include "app/shell/ImageCell.h"

const ui::ClassInfo& ImageCell::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<ImageCell>("ImageCell", &ui::Object::staticClassInfo()).build();
  return info;
}

// Built member by member because the mutex makes the class uncopyable.
std::shared_ptr<ImageCell> ImageCell::copy() const {
  auto cell = std::make_shared<ImageCell>();
  cell->m_icon = m_icon;
  cell->m_offset = m_offset;
  return cell;
}

ui::Point ImageCell::point() const {
  std::lock_guard<std::mutex> guard(m_pointLock);
  return m_point;
}

void ImageCell::setPoint(const ui::Point& point) {
  std::lock_guard<std::mutex> guard(m_pointLock);
  m_point = point;
}

namespace {

void drawText(ui::Graphics& graphics, const std::string& text, const ui::Rect& frame) {
  // The text's baseline sits where a single line is centred in the frame.
  const double lineHeight = ui::Graphics::lineHeight(ImageCell::kTextSize);
  // With a frame 24 high and a line height of 16 the text is placed 4 above the frame's bottom.
  graphics.drawText(text, ui::Point{frame.x, frame.y + (frame.height - lineHeight) / 2}, ImageCell::kTextSize,
                    "#000000");
}

}  // namespace

void ImageCell::drawWithFrame(ui::Cell& cell, const std::string& text, const ui::Rect& frame) const {
  cell.m_text = text;
  cell.m_image = m_icon;
  // The offset alone is enough to indent the text; the icon is then skipped further down.
  if (m_icon.empty() && !m_offset) {
    drawText(cell.m_drawing, text, frame);
    return;
  }
  const ui::Rect rest{frame.x + kSliceWidth, frame.y, frame.width - kSliceWidth, frame.height};
  drawText(cell.m_drawing, text, rest);
  if (m_icon.empty()) return;
  const ui::Point shift = point();
  // Measured from the slice's top downwards, turned into the cell's bottom-left coordinates.
  const double top = shift.y;
  // In a frame at y 0 with height 20, a shift of 2 gives 0 + 20 - 2 - 16 = 2, so a larger shift
  // moves the icon down.
  cell.m_drawing.drawImage(m_icon, ui::Rect{frame.x + shift.x + 4, frame.y + frame.height - top - kIconSize, kIconSize, kIconSize},
                           2, 1.0);
}

void ImageCell::drawWithExpansionFrame(ui::Cell& cell, const std::string& text, const ui::Rect& frame) const {
  cell.m_text = text;
  drawText(cell.m_drawing, text, frame);
}
