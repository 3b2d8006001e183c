/*
 * Lays panes out side by side and moves the dividers between them. No divider position is stored:
 * it is read back from the pane frames, so moving one means resizing the two panes beside it. A
 * drag first asks for its limits and then goes through the same setter as the program, while a
 * size change falls back to adjustSubviews when the delegate declines.
 */
#include "app/ui/SplitView.h"

#include <algorithm>

namespace ui {

const ClassInfo& SplitView::staticClassInfo() {
  static const ClassInfo info = ClassBuilder<SplitView>("SplitView", &View::staticClassInfo()).build();
  return info;
}

void SplitView::setDividerThickness(double thickness) {
  if (thickness < 0 || thickness == m_thickness) return;
  m_thickness = thickness;
  adjustSubviews();
  changed();
}

int32_t SplitView::numberOfDividers() const {
  return std::max<int32_t>(0, static_cast<int32_t>(subviews().size()) - 1);
}

double SplitView::positionOfDivider(int32_t index) const {
  if (index < 0 || index >= numberOfDividers()) return 0;
  const Rect& pane = subviews()[static_cast<size_t>(index)]->frame();
  return pane.x + pane.width;
}

void SplitView::setPositionOfDivider(double position, int32_t index) {
  if (index < 0 || index >= numberOfDividers()) return;
  View& left = *subviews()[static_cast<size_t>(index)];
  View& right = *subviews()[static_cast<size_t>(index) + 1];
  const double rightEdge = right.frame().x + right.frame().width;
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With the left pane at 0, the right edge at 300 and a divider of 1, position 500
  // becomes 299 and the right pane shrinks to width 0.
  position = std::clamp(position, left.frame().x, std::max(left.frame().x, rightEdge - m_thickness));
  Rect leftFrame = left.frame();
  leftFrame.width = position - leftFrame.x;
  left.setFrame(leftFrame);
  Rect rightFrame = right.frame();
  rightFrame.x = position + m_thickness;
  rightFrame.width = std::max(0.0, rightEdge - rightFrame.x);
  right.setFrame(rightFrame);
  changed();
}

double SplitView::minPossiblePositionOfDivider(int32_t index) {
  if (index < 0 || index >= numberOfDividers()) return 0;
  double proposed = subviews()[static_cast<size_t>(index)]->frame().x;
  return m_delegate ? m_delegate->splitViewConstrainMinCoordinate(*this, proposed, index) : proposed;
}

double SplitView::maxPossiblePositionOfDivider(int32_t index) {
  if (index < 0 || index >= numberOfDividers()) return 0;
  const Rect& right = subviews()[static_cast<size_t>(index) + 1]->frame();
  double proposed = right.x + right.width - m_thickness;
  return m_delegate ? m_delegate->splitViewConstrainMaxCoordinate(*this, proposed, index) : proposed;
}

void SplitView::adjustSubviews() {
  double x = 0;
  const size_t count = subviews().size();
  for (size_t i = 0; i < count; ++i) {
    View& pane = *subviews()[i];
    Rect paneFrame{x, 0, pane.frame().width, frame().height};
    // In a view 500 wide with a divider of 1, panes of 100, 150 and 80 start at 0, 101 and 252,
    // and the last is stretched to 248.
    if (i + 1 == count) paneFrame.width = std::max(0.0, frame().width - x);
    pane.setFrame(paneFrame);
    x += paneFrame.width + m_thickness;
  }
}

bool SplitView::userDragDivider(int32_t index, double position) {
  if (index < 0 || index >= numberOfDividers()) return false;
  // With low 200, high 150 and a drag to 170, the result is 200.
  const double low = minPossiblePositionOfDivider(index);
  const double high = maxPossiblePositionOfDivider(index);
  // Limits that cross (a view too narrow for both minimums) leave the lower one in force.
  setPositionOfDivider(std::max(low, std::min(position, high)), index);
  return true;
}

void SplitView::resizeSubviewsWithOldSize(const Size& oldSize) {
  if (m_delegate && m_delegate->splitViewResizeSubviews(*this, oldSize)) return;
  adjustSubviews();
}

}  // namespace ui
