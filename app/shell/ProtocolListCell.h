// The list cells of the storage windows: a row drawn as an image, a title and one or two smaller lines
// below it. ProtocolListCell draws the set-up dialog's kind, found-storage and drive lists,
// ProblemsListCell its problems list (a third line), StorageListCell the storage list window's rows.
// The cell keeps its image (a bundled image's name) and texts; the title is the row's own text, given
// to drawWithFrame. The delegate of a list sets them for each row before the row is drawn.
//
// Geometry, measured in a row of frame (x, y, width, h) from its top edge downwards (as in a flipped
// list view) and then written into the cell's drawing in the layer's coordinates (origin bottom left):
//
//                         ProtocolListCell     ProblemsListCell     StorageListCell
//   text left edge        x+42 (x+32 alone)    x+42                 x+20
//   title, with second    y+8                  y+3                  y+3
//   second text           y+h/3+8              y+h/3+3              y+h/3+3
//   third text            none                 y+2h/3-2             y+2h/3-2
//   title alone           y+h/4                y+h/4                y+h/4
//   image                 x+5, 32 x 32         x+5, 32 x 32         x, 20 x 20
//
// The image is centred on the row's middle (its top at h/2 - 16, or h/2 - 10 for the small one),
// drawn whole, source-over at full opacity; without an image nothing more is drawn. The title is 13
// points, the smaller lines 10; a highlighted row draws every text in the selected-text colour,
// otherwise the title in the text colour and the smaller lines in the disabled-text colour. A problem
// row without a second text draws its title alone, a quarter down, like the others.
//
// Threads: main thread only. Ownership: a cell holds its own copies of the image name and texts, so a
// copy keeps drawing the same row after the cell it came from is gone.
#pragma once

#include <memory>
#include <string>

#include "app/ui/TableView.h"

// Where the parts of one row go, in the row's top-down coordinates (see the table above).
struct SListRowGeometry {
  ui::Point title;       // the title's top-left corner
  ui::Point second;      // the second text's (meaningful when there is one)
  ui::Point third;       // the third text's (meaningful when there is one)
  ui::Rect image;        // x and the top edge, width, height
};

class CListCellBase : public ui::Object {
 public:
  static constexpr double kTitleSize = 13;
  static constexpr double kSmallSize = 10;
  static constexpr const char* kTextColor = "#000000";
  static constexpr const char* kSmallColor = "#808080";
  static constexpr const char* kSelectedColor = "#ffffff";

  // Keeps the image; giving the image already set changes nothing.
  void setCellImage(const std::string& image) {
    if (image != m_iconImage) m_iconImage = image;
  }
  void setSecondaryText(const std::string& text) { m_secondaryText = text; }
  const std::string& cellImage() const { return m_iconImage; }
  const std::string& secondaryText() const { return m_secondaryText; }

  // Where the parts of a row of `frame` go (frame.y is the row's top edge, y growing downwards).
  virtual SListRowGeometry geometry(const ui::Rect& frame) const = 0;
  // Draws the row into cell.m_drawing for a cell of `frame` (the cell's own coordinates, origin at the
  // bottom left) with `title` as its text; names the image as the cell's image too.
  void drawWithFrame(ui::Cell& cell, const std::string& title, const ui::Rect& frame) const;

 protected:
  virtual const std::string& thirdTextOfRow() const;
  void copyInto(CListCellBase& other) const {
    other.m_iconImage = m_iconImage;
    other.m_secondaryText = m_secondaryText;
  }
  std::string m_iconImage;
  std::string m_secondaryText;
};

class ProtocolListCell : public CListCellBase {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // A new cell with the same image and texts.
  std::shared_ptr<ProtocolListCell> copy() const {
    auto cell = std::make_shared<ProtocolListCell>();
    copyInto(*cell);
    return cell;
  }
  SListRowGeometry geometry(const ui::Rect& frame) const override;
};
