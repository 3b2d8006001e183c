/*
 * Draws a line of text centred vertically in a table cell, over a highlight when the state asks
 * for one.
 */
#include "app/shell/StatusCell.h"

const ui::ClassInfo& StatusCell::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<StatusCell>("StatusCell", &ui::Object::staticClassInfo()).build();
  return info;
}

std::shared_ptr<StatusCell> StatusCell::copy() const {
  auto cell = std::make_shared<StatusCell>();
  cell->m_state = m_state;
  return cell;
}

void StatusCell::drawWithFrame(ui::Cell& cell, const std::string& text, const ui::Rect& frame) const {
  cell.m_text = text;
  // The fill goes in before the text, which it would otherwise cover.
  if (m_state == 2) cell.m_drawing.fillRect(frame, kHighlightColor);
  const double lineHeight = ui::Graphics::lineHeight(13);
  // A frame 20 high with a line height of 16 puts the text 2 below the frame's top.
  cell.m_drawing.drawText(text, ui::Point{frame.x, frame.y + (frame.height - lineHeight) / 2}, 13, "#000000");
}
