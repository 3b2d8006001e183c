// The cell of the storage list window's rows: a small image, the title and up to two smaller lines
// (ProtocolListCell.h gives the geometry of all list cells).
//
// Threads: main thread only.
#pragma once

#include <memory>

#include "app/shell/CThreeLineListCell.h"

class StorageListCell : public CThreeLineListCell {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // A new cell with the same image and texts.
  std::shared_ptr<StorageListCell> copy() const {
    auto cell = std::make_shared<StorageListCell>();
    copyInto(*cell);
    return cell;
  }
  // The storage rows: texts at x+20, a 20-point image at the left edge.
  SListRowGeometry geometry(const ui::Rect& frame) const override {
    return threeLineGeometry(frame, 20, 0, 20);
  }
};
