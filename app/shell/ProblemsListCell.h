// The cell of the set-up dialog's problems list: an image by the problem's level, its title and two
// smaller lines (ProtocolListCell.h gives the geometry of all list cells).
//
// Threads: main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/shell/ProtocolListCell.h"

class ProblemsListCell : public CListCellBase {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // A new cell with the same image and texts.
  std::shared_ptr<ProblemsListCell> copy() const {
    auto cell = std::make_shared<ProblemsListCell>();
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
