// A text cell that draws a small icon in front of its text. The outline's delegate sets the icon (an
// image name; none for no icon), a shift of the icon from its place, and the offset flag, which keeps
// the icon's 20-point place free even without an icon so the texts of rows with and without icons
// line up; drawWithFrame then writes the cell's drawing (the page replays it).
//
// With an icon the frame is divided at its left edge into a 20-point slice and the rest: the text goes
// in the rest, the icon, 16 x 16, at x = slice's left + point.x + 4 and y = slice's top + point.y
// (measured downwards from the top, as in a flipped view), drawn source-over at full opacity. Without
// an icon and with the offset the slice stays empty; without either the text takes the whole frame.
//
// Threads: main thread only, apart from the point, which any thread may read and write.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "app/ui/TableView.h"

class ImageCell : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  static constexpr double kSliceWidth = 20;
  static constexpr double kIconSize = 16;
  static constexpr double kTextSize = 13;

  // A copy with the same icon and offset (the point starts at its default).
  std::shared_ptr<ImageCell> copy() const;

  const std::string& icon() const { return m_icon; }
  void setIcon(const std::string& icon) { m_icon = icon; }
  ui::Point point() const;
  void setPoint(const ui::Point& point);
  bool offset() const { return m_offset; }
  void setOffset(bool offset) { m_offset = offset; }

  // Draws `text` into the cell's drawing for a cell of `frame` (the cell's own coordinates, origin at
  // the bottom left) and names the icon as the cell's image.
  void drawWithFrame(ui::Cell& cell, const std::string& text, const ui::Rect& frame) const;
  // The expansion tool tip of a cut text: the text alone, without the icon.
  void drawWithExpansionFrame(ui::Cell& cell, const std::string& text, const ui::Rect& frame) const;

 private:
  std::string m_icon;
  bool m_offset = false;
  mutable std::mutex m_pointLock;
  ui::Point m_point;
};
