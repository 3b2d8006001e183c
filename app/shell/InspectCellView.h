// One row of the report window as its controller prepared it: the row's text, its status icon, whether
// its expand button shows and the heights measured for it. The report's table is a cell table, so a
// row view is this record, made once per row number and kept by the controller (Inspect); the
// table's cells of the row are filled from it each time the row is drawn.
//
// Width tracking: the controller tells each view the width of the text column whenever a column was
// resized (frameChanged); the first width a view is given always counts as a change.
//
// Threads: main thread only. Ownership: the controller owns its views; m_inspect is not owned.
#pragma once

#include <string>

#include "app/ui/Object.h"

class Inspect;

class InspectCellView : public ui::Object {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }

  // The row's text column is now `width` wide: when that differs from m_width, the width is kept, the
  // owner measures with it from now on (m_currentWidth) and its table works out the row heights anew.
  // Nothing without an owner.
  void frameChanged(double width);

  double m_width = -0.1;
  Inspect* m_inspect = nullptr;
  std::string m_text;
  bool m_expand = false;       // the expand button shows
  std::string m_statusIcon;    // image name; empty: none
  double m_currentHeigth = 0;  // the text's full height
  double m_fiveLineHeight = 0;
};
