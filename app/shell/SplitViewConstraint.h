// The split-view delegate that keeps minimum pane widths. The panes are the split view's subviews, left
// to right, one minimum width each.
//
// For the divider at index i: its lowest position is the widths of the panes before pane i plus pane
// i's minimum; its highest is the split view's width minus the widths of the panes after pane i + 1
// minus pane i + 1's minimum (the divider's thickness enters neither). Resizing keeps every pane but
// the last at its width (x at the running position, y 0, the full height; the position advances by the
// width and the divider's thickness) and gives the last pane the rest, so a window that grows or
// shrinks changes only the last pane. Frames are aligned to whole points.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "app/ui/SplitView.h"
#include "app/ui/View.h"

class SplitViewConstraint : public ui::Object, public ui::ISplitViewDelegate {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  SplitViewConstraint() = default;
  explicit SplitViewConstraint(std::vector<double> minimumPaneWidths) : m_minimumPaneWidths(std::move(minimumPaneWidths)) {}

  double constrainMinCoordinate(const ui::View& splitView, double proposed, int32_t dividerIndex) const;
  double constrainMaxCoordinate(const ui::View& splitView, double proposed, int32_t dividerIndex) const;
  void resizeSubviewsWithOldSize(ui::View& splitView, ui::Size oldSize, double dividerThickness) const;

  const std::vector<double>& minimumPaneWidths() const { return m_minimumPaneWidths; }

  // As the split view's delegate: the limits above, and the resizing with the view's divider.
  double splitViewConstrainMinCoordinate(ui::SplitView& split, double proposedMin, int32_t index) override {
    return constrainMinCoordinate(split, proposedMin, index);
  }
  double splitViewConstrainMaxCoordinate(ui::SplitView& split, double proposedMax, int32_t index) override {
    return constrainMaxCoordinate(split, proposedMax, index);
  }
  bool splitViewResizeSubviews(ui::SplitView& split, const ui::Size& oldSize) override {
    resizeSubviewsWithOldSize(split, oldSize, split.dividerThickness());
    return true;
  }

 private:
  double minimumOf(size_t pane) const { return pane < m_minimumPaneWidths.size() ? m_minimumPaneWidths[pane] : 0; }
  std::vector<double> m_minimumPaneWidths;
};

// The main window's split between the backup list (at least 270 wide) and the file browser (456).
class BackupListSplitViewConstraint : public SplitViewConstraint {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  BackupListSplitViewConstraint() : SplitViewConstraint({270, 456}) {}
};
