// The cell of the set-up dialog's problems list: an image by the problem's level, its title and two
// smaller lines (ProtocolListCell.h gives the geometry of all list cells).
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "app/shell/CThreeLineListCell.h"

class ProblemsListCell : public CThreeLineListCell {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // A new cell with the same image and texts.
  std::shared_ptr<ProblemsListCell> copy() const {
    auto cell = std::make_shared<ProblemsListCell>();
    copyInto(*cell);
    return cell;
  }
  // The problem rows: texts at x+42, a 32-point image at x+5.
  SListRowGeometry geometry(const ui::Rect& frame) const override {
    return threeLineGeometry(frame, 42, 5, 32);
  }
};
