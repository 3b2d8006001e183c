// A view of a layout that translates the texts of its whole tree on load (translateMessage):
// - a text field only when it is not editable (a label); its string value;
// - a button (any kind): its title; a help button (bezel style 9) also gets the application's delegate
//   as target and help: as action, whatever the layout said;
// - other controls keep their texts;
// - a box: its title;
// - a tab view: the view of each tab item (the tab labels stay); any other view: each subview, in order.
// Main thread only.
#pragma once

#include "app/ui/View.h"

class NSViewTrans : public ui::View {
 public:
  static const ui::ClassInfo& staticClassInfo();
  const ui::ClassInfo& classInfo() const override { return staticClassInfo(); }
  // Calls translate and nothing else.
  void awakeFromNib() override;
  void translate();
  // Translates the tree of the view as above; nothing for null.
  static void translateWithView(ui::View* view);
};
