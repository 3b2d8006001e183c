// The outline of the main window's trees. On systems that report 10.10 or 10.11 (ui::systemVersion)
// it paints alternating row bands itself, continuing them above the first row (elastic scrolling) and
// below the last, and draws no grid; on every other system it draws as the layer's outline does
// (nothing of its own).
//
// A right click on a row selects that row alone and answers the row menu (the submenu of the main
// menu's item with tag 7; none when there is no such item); a right click below the last row answers no
// menu and keeps the selection. The space bar sends includeClicked: (no sender) to the delegate, the
// check box of the selected row; other keys are not taken.
//
// Band geometry is worked out as in a flipped view (row r spans r * rowHeight ... (r + 1) * rowHeight
// from the top) and recorded in the view's own coordinates (origin bottom left of its frame).
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/ui/Menu.h"
#include "app/ui/TableView.h"

class ZVOutlineView : public ui::OutlineView {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  ZVOutlineView();

  // The row menu's tag in the main menu.
  static constexpr int32_t kRowMenuTag = 7;

  // Fills the band colours when the system is 10.10 or 10.11, else leaves them empty.
  void initColors();
  const std::vector<std::string>& colors() const { return m_colors; }
  double rowHeight() const { return m_rowHeight; }
  void setRowHeight(double height) { m_rowHeight = height > 0 ? height : 1; }

  // The right click on `row` (-1 or beyond the rows: below the last row).
  std::shared_ptr<ui::Menu> menuForEvent(int32_t row) override;
  // A key on the view; answers whether it was taken.
  bool keyDown(const std::string& key) override;

  // The bands, in flipped coordinates (clip.y from the top). Nothing on other systems.
  void drawBackgroundInClipRect(ui::Graphics& graphics, const ui::Rect& clip);
  void drawGridInClipRect(ui::Graphics& graphics, const ui::Rect& clip);
  // Background and grid over the whole frame.
  void drawRect(ui::Graphics& graphics) override;
  // The rows again, then the bands for them.
  void reloadData() override;
  // The cells of the shown rows, then the bands.
  void display();

  // Whether the bands apply on the system the layer reports.
  static bool bandedSystem();

 private:
  void fillBand(ui::Graphics& graphics, const ui::Rect& clip, double top, uint64_t colorIndex);
  std::vector<std::string> m_colors;
  double m_rowHeight = 17;
};
