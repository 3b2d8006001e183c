/*
 * Limits where a split view's dividers may go and lays out its panes, working from the panes'
 * current frames and the minimum widths. The class's delegate overrides pass the split view's
 * questions on to these methods. Nothing is remembered between calls, so they may come in any
 * order.
 */
#include "app/shell/SplitViewConstraint.h"

#include <cmath>

const ui::ClassInfo& SplitViewConstraint::staticClassInfo() {
  static const ui::ClassInfo info =
      ui::ClassBuilder<SplitViewConstraint>("SplitViewConstraint", &ui::Object::staticClassInfo()).build();
  return info;
}

const ui::ClassInfo& BackupListSplitViewConstraint::staticClassInfo() {
  static const ui::ClassInfo info = ui::ClassBuilder<BackupListSplitViewConstraint>(
                                        "BackupListSplitViewConstraint", &SplitViewConstraint::staticClassInfo())
                                        .build();
  return info;
}

// With minimums 270 and 456, divider 0 cannot go below 270: a proposed 200 becomes 270, while 300
// stays. A negative index returns before the cast to size_t would turn it into a huge number.
double SplitViewConstraint::constrainMinCoordinate(const ui::View& splitView, double proposed, int32_t dividerIndex) const {
  if (dividerIndex < 0) return proposed;
  const auto& panes = splitView.subviews();
  double lowest = 0;
  for (size_t pane = 0; pane < static_cast<size_t>(dividerIndex) && pane < panes.size(); ++pane) lowest += panes[pane]->frame().width;
  lowest += minimumOf(static_cast<size_t>(dividerIndex));
  return proposed < lowest ? lowest : proposed;
}

// In a view 1000 wide with two panes and minimums 270 and 456, divider 0 stops at 1000 - 456 =
// 544, so a proposed 600 becomes 544.
double SplitViewConstraint::constrainMaxCoordinate(const ui::View& splitView, double proposed, int32_t dividerIndex) const {
  if (dividerIndex < 0) return proposed;
  const auto& panes = splitView.subviews();
  double highest = splitView.frame().width;
  for (size_t pane = static_cast<size_t>(dividerIndex) + 2; pane < panes.size(); ++pane) highest -= panes[pane]->frame().width;
  highest -= minimumOf(static_cast<size_t>(dividerIndex) + 1);
  return proposed > highest ? highest : proposed;
}

void SplitViewConstraint::resizeSubviewsWithOldSize(ui::View& splitView, ui::Size oldSize, double dividerThickness) const {
  (void)oldSize;
  const auto& panes = splitView.subviews();
  // Without panes there is no last one, and back() below would be undefined.
  if (panes.empty()) return;
  const double height = std::round(splitView.frame().height);
  double position = 0;
  for (size_t pane = 0; pane + 1 < panes.size(); ++pane) {
    const double width = std::round(panes[pane]->frame().width);
    panes[pane]->setFrame(ui::Rect{std::round(position), 0, width, height});
    panes[pane]->display();
    position += width + dividerThickness;
  }
  // In a view 1000 wide with a first pane of 300 and a divider of 1, the last pane starts at 301
  // and gets 699.
  panes.back()->setFrame(ui::Rect{std::round(position), 0, std::round(splitView.frame().width - position), height});
  panes.back()->display();
}
