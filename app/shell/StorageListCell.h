// The cell of the storage list window's rows: a small image, the title and up to two smaller lines
// (ProtocolListCell.h gives the geometry of all list cells).
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/ProtocolListCell.h"

class StorageListCell : public CListCellBase {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // A new cell with the same image and texts.
  std::shared_ptr<StorageListCell> copy() const {
    auto cell = std::make_shared<StorageListCell>();
    copyInto(*cell);
    cell->m_thirdText = m_thirdText;
    return cell;
  }
  void setThirdText(const std::string& text) { m_thirdText = text; }
  const std::string& thirdText() const { return m_thirdText; }
  SListRowGeometry geometry(const ui::Rect& frame) const override;

 protected:
  const std::string& thirdTextOfRow() const override { return m_thirdText; }

 private:
  std::string m_thirdText;
};
