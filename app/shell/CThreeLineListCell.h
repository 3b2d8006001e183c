// The list cells with a third, smaller line below the second (ProblemsListCell, StorageListCell): the
// third text, and the geometry both share, which differs only in where the texts begin and in the
// image's size (ProtocolListCell.h gives the table of all list cells).
//
// Threads: main thread only.
#pragma once

#include <string>

#include "app/shell/ProtocolListCell.h"

class CThreeLineListCell : public CListCellBase {
 public:
  void setThirdText(const std::string& text) { m_thirdText = text; }
  const std::string& thirdText() const { return m_thirdText; }

 protected:
  const std::string& thirdTextOfRow() const override { return m_thirdText; }
  void copyInto(CThreeLineListCell& other) const {
    CListCellBase::copyInto(other);
    other.m_thirdText = m_thirdText;
  }
  // The rows of `frame` with every text beginning at `textLeft` from its left edge and an image of
  // `imageSide` points square at `imageLeft`, centred on the row's middle. A row without a second text
  // draws its title alone, a quarter down.
  SListRowGeometry threeLineGeometry(const ui::Rect& frame, double textLeft, double imageLeft,
                                     double imageSide) const;

 private:
  std::string m_thirdText;
};
