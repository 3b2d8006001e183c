// Split views: panes side by side, left to right, with a divider between each two. The panes are the
// subviews in order; divider i lies right of pane i and is dividerThickness() wide, so its position is
// the right edge of pane i (its x plus its width).
//
// Limits. A person's drag of a divider is bounded: minPossiblePositionOfDivider answers the left edge
// of pane i and maxPossiblePositionOfDivider the right edge of pane i + 1 less the divider, each then
// handed to the delegate (ISplitViewDelegate), which may move it inwards (minimum pane widths, say).
// The program's own setPosition is not bounded by the delegate, only by the panes either side.
//
// Resizing. When the split view's frame changes size, the delegate's splitViewResizeSubviews lays the
// panes out when it implements it (answers true); otherwise every pane but the last keeps its width and
// the last takes the rest; every pane gets the view's full height.
//
// Threads: main thread only. The delegate is not owned.
#pragma once

#include <cstdint>

#include "app/ui/View.h"

namespace ui {

class SplitView;

class ISplitViewDelegate {
 public:
  virtual ~ISplitViewDelegate() = default;
  // The lowest position a person may drag divider `index` to, given the view's own (proposed).
  virtual double splitViewConstrainMinCoordinate(SplitView& split, double proposedMin, int32_t index) {
    (void)split, (void)index;
    return proposedMin;
  }
  // The highest position a person may drag divider `index` to, given the view's own (proposed).
  virtual double splitViewConstrainMaxCoordinate(SplitView& split, double proposedMax, int32_t index) {
    (void)split, (void)index;
    return proposedMax;
  }
  // Lays the panes out after the view's size changed from oldSize; false leaves it to the view.
  virtual bool splitViewResizeSubviews(SplitView& split, const Size& oldSize) {
    (void)split, (void)oldSize;
    return false;
  }
};

class SplitView : public View {
 public:
  static const ClassInfo& staticClassInfo();
  const ClassInfo& classInfo() const override { return staticClassInfo(); }
  const char* kind() const override { return "split"; }

  ISplitViewDelegate* delegate() const { return m_delegate; }
  void setDelegate(ISplitViewDelegate* delegate) { m_delegate = delegate; }
  double dividerThickness() const { return m_thickness; }
  void setDividerThickness(double thickness);

  // The number of dividers (panes less one, never below 0).
  int32_t numberOfDividers() const;
  // The position of divider `index` (the right edge of pane `index`); 0 for an index without divider.
  double positionOfDivider(int32_t index) const;
  // Moves divider `index` to the position, kept between the left edge of pane `index` and the right
  // edge of pane `index + 1` less the divider: pane `index` ends there, pane `index + 1` begins after
  // the divider and keeps its right edge. Nothing for an index without divider.
  void setPositionOfDivider(double position, int32_t index);
  // The limits of a person's drag, as the delegate bounds them (see above).
  double minPossiblePositionOfDivider(int32_t index);
  double maxPossiblePositionOfDivider(int32_t index);
  // Lays the panes out edge to edge: each keeps its width, x runs on by width and divider, each gets
  // the full height, and the last takes what is left of the view's width.
  void adjustSubviews();

  // A person dragged divider `index` to the position: bounded by the possible positions, then set.
  // False (nothing moves) for an index without divider.
  bool userDragDivider(int32_t index, double position);

  // Lays the panes out anew after the view's size changed (the delegate first, see above).
  void resizeSubviewsWithOldSize(const Size& oldSize) override;

 private:
  ISplitViewDelegate* m_delegate = nullptr;
  double m_thickness = 1;
};

}  // namespace ui
